// Reading a large list on several threads must come to exactly what one thread reads: the same
// calls in the same order, the same envelope, the same errors. Each body here is read both ways,
// in tiny parts so that a small body is cut in many places.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "common/answer_reader.h"

namespace vantor::common {
namespace {

// Writes down every call it gets, one line each; its parts write into logs of their own that
// Join appends.
class Log : public RecordSink {
 public:
  std::string text;
  int joined = 0;

  void Success(bool v) override { line(fmt::format("success {}", v)); }
  void Message(Piece p) override { line(fmt::format("message {}", p.text)); }
  void Code(std::int64_t v) override { line(fmt::format("code {}", v)); }
  void ListReset(RecordList l) override { line(fmt::format("reset {}", static_cast<int>(l))); }
  void NullEntry(RecordList l) override { line(fmt::format("null {}", static_cast<int>(l))); }
  void StartRecord(RecordList l) override {
    if (created_) line("created " + fmt::format("{} {}", created_->Unix(), created_->String()));
    line(fmt::format("record {}", static_cast<int>(l)));
    created_ = &time_;
    time_ = Timestamp();
  }
  void EndRecord(RecordList l) override { line(fmt::format("end {}", static_cast<int>(l))); }
  void Type(std::int64_t v) override { line(fmt::format("type {}", v)); }
  void Text(TextField f, Piece p) override {
    line(fmt::format("text {} {} {} {}", static_cast<int>(f), p.text, p.inBody, p.printableAscii));
  }
  void MembersReset(bool null) override { line(fmt::format("members {}", null)); }
  void Member(Piece p) override { line(fmt::format("member {}", p.text)); }
  Timestamp& Created() override { return time_; }
  std::unique_ptr<RecordSink> Fork() const override {
    const std::lock_guard<std::mutex> held(forksLock);
    forkedOn.insert(std::this_thread::get_id());
    return std::make_unique<Log>();
  }
  // The threads that made parts (the reading thread alone, unless parts were read early).
  mutable std::mutex forksLock;
  mutable std::set<std::thread::id> forkedOn;
  void Join(std::unique_ptr<RecordSink> part) override {
    auto& log = static_cast<Log&>(*part);
    log.flush();
    flush();
    text += log.text;
    ++joined;
  }
  void flush() {
    if (created_) line("created " + fmt::format("{} {}", created_->Unix(), created_->String()));
    created_ = nullptr;
  }

 private:
  void line(std::string s) {
    text += s;
    text += '\n';
  }
  Timestamp time_;
  Timestamp* created_ = nullptr;
};

struct Outcome {
  std::string calls;
  int joined = 0;
  std::string envelope;
};

Outcome readWith(const std::string& body, unsigned threads, std::size_t partBytes) {
  Log log;
  ReadOptions options;
  options.threads = threads;
  options.partBytes = partBytes;
  const ReadResult read = ReadAnswer(body, &log, options);
  log.flush();
  return Outcome{log.text, log.joined,
                 fmt::format("{} {} {} | {} | {}", read.envelope.Code, read.envelope.Success,
                             read.envelope.Message, read.envelopeError.message(),
                             read.recordsError.message())};
}

// Reads the body on one thread and in parts; says whether the parts were used.
bool sameBothWays(const std::string& body) {
  const Outcome one = readWith(body, 1, 0);
  const Outcome many = readWith(body, 4, 64);
  EXPECT_EQ(one.envelope, many.envelope) << body;
  EXPECT_EQ(one.calls, many.calls) << body;
  EXPECT_EQ(one.joined, 0);
  return many.joined > 0;
}

std::string record(int i) {
  std::string r = fmt::format(R"({{"type":{},"id":"id{}","expire":"1d")", i % 3, i);
  switch (i % 5) {
    case 0:
      r += R"(,"description":"plain","uploaded":"2023-07-22T04:26:40+02:00")";
      break;
    case 1:
      r += R"(,"description":"esc \"q\" \u00e9 \ud83c\udf89","uploaded":1690134623.918)";
      break;
    case 2:
      r += R"(,"members":["a","b",null],"uploaded":null,"file":"f},{x")";
      break;
    case 3:
      r += R"(,"members":null,"x":[{"a":1},{"b":[{},{}]}],"context":"c")";
      break;
    default:
      r += R"(,"description":"caf\u00e9 },{\"id\":\"fake\"} \n","url":"u")";
      break;
  }
  return r + "}";
}

std::string listBody(const std::string& key, int count, const std::string& between = ",") {
  std::string body = R"({"success":true,"message":"m","code":200,")" + key + R"(":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += between;
    body += record(i);
  }
  return body + R"(],"other":null})";
}

TEST(ReadingInParts, GivesWhatOneThreadGives) {
  EXPECT_TRUE(sameBothWays(listBody("uploads", 200)));
  EXPECT_TRUE(sameBothWays(listBody("forms", 200)));
  EXPECT_TRUE(sameBothWays(listBody("uploads", 200, " ,\n ")));
  // Null elements, and lists that come twice (the second one counts).
  std::string twice = listBody("uploads", 100);
  twice.pop_back();
  twice += R"(,"uploads":[null,)" + record(7) + ",null]}";
  EXPECT_TRUE(sameBothWays(twice));
  // Both lists at length, and the envelope after them.
  std::string both = listBody("uploads", 100);
  both.pop_back();
  both += R"(,"forms":)" + listBody("forms", 100).substr(0, 0);
  both += "[";
  for (int i = 0; i < 100; ++i) both += (i ? "," : "") + record(i);
  both += R"(],"success":false,"message":"late"})";
  EXPECT_TRUE(sameBothWays(both));
}

TEST(ReadingInParts, FaultsAnywhereGiveTheOneThreadError) {
  const std::string good = listBody("uploads", 200);
  const std::size_t middle = good.size() / 2;
  const std::size_t record150 = good.find(R"("id":"id150")");
  struct Case {
    std::string body;
    bool inParts;  // whether the parts before the fault are still read on other threads
  };
  const Case cases[] = {
      // a wrong type in a record in the middle: the error names the element
      {good.substr(0, record150) + R"("id":5,)" + good.substr(record150), true},
      // broken syntax in the middle, and the body cut short
      {good.substr(0, middle) + "@" + good.substr(middle), true},
      {good.substr(0, middle), true},
      // a broken string late, after a syntax error early: the string is reported
      {good.substr(0, 100) + "]" + good.substr(100, middle) + "\"\x01\"" +
           good.substr(middle + 100),
       false},
      // bytes that are not UTF-8 in the middle
      {good.substr(0, middle) + "\xff" + good.substr(middle), false},
      // the list inside a skipped value, and a record that closes the answer early
      {R"({"x":)" + good + "}", false},
      {good.substr(0, middle) + "]}" + good.substr(middle), true},
  };
  for (const Case& c : cases) EXPECT_EQ(sameBothWays(c.body), c.inParts) << c.body;
}

TEST(ReadingInParts, RandomDamageGivesTheOneThreadOutcome) {
  const std::string good = listBody("uploads", 60);
  std::mt19937 random(20261221);
  const std::string bytes = "{}[],:\"\\ 0ax\x80";
  int inParts = 0;
  for (int round = 0; round < 400; ++round) {
    std::string body = good;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % body.size();
      const char c = bytes[random() % bytes.size()];
      switch (random() % 3) {
        case 0:
          body[at] = c;
          break;
        case 1:
          body.insert(at, 1, c);
          break;
        default:
          body.erase(at, 1);
          break;
      }
    }
    inParts += sameBothWays(body) ? 1 : 0;
    if (testing::Test::HasFailure()) break;  // one report is enough
  }
  // Most damage leaves the parts before it to other threads.
  EXPECT_GT(inParts, 200);
}

// Feeds `body` to an early reading in pieces of random sizes, from another thread, into a buffer
// made for the whole body (as the receiver does), then reads it; says whether parts were read
// while it arrived.
bool sameWhenReadEarly(const std::string& body, std::mt19937& random) {
  const Outcome one = readWith(body, 1, 0);
  Log log;
  ReadOptions options;
  options.threads = 4;
  options.partBytes = 64;
  std::string buffer;
  buffer.reserve(body.size());
  bool early = false;
  {
    EarlyReading reading(log, options);
    std::thread receiver([&] {
      for (std::size_t at = 0; at < body.size();) {
        const std::size_t piece = std::min<std::size_t>(1 + random() % 700, body.size() - at);
        buffer.append(body, at, piece);
        at += piece;
        reading.Arrived(buffer.data(), buffer.size(), body.size());
        if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    receiver.join();
    options.early = &reading;
    const ReadResult read = ReadAnswer(buffer, &log, options);
    log.flush();
    EXPECT_EQ(one.envelope, fmt::format("{} {} {} | {} | {}", read.envelope.Code,
                                        read.envelope.Success, read.envelope.Message,
                                        read.envelopeError.message(), read.recordsError.message()))
        << body;
    EXPECT_EQ(one.calls, log.text) << body;
    const std::lock_guard<std::mutex> held(log.forksLock);
    early = log.forkedOn.count(std::this_thread::get_id()) == 0 && !log.forkedOn.empty();
  }
  return early;
}

TEST(ReadingInParts, WhileTheBodyArrivesGivesWhatOneThreadGives) {
  std::mt19937 random(7);
  EXPECT_TRUE(sameWhenReadEarly(listBody("uploads", 200), random));
  EXPECT_TRUE(sameWhenReadEarly(listBody("forms", 150, " ,\n "), random));
  // Damage anywhere: the outcome is the same, whether or not parts were read early.
  const std::string good = listBody("uploads", 60);
  const std::string bytes = "{}[],:\"\\ 0ax\x80";
  for (int round = 0; round < 60; ++round) {
    std::string body = good;
    const std::size_t at = random() % body.size();
    body[at] = bytes[random() % bytes.size()];
    sameWhenReadEarly(body, random);
    if (testing::Test::HasFailure()) break;
  }
}

TEST(ReadingInParts, AnEarlyReadingOfAnotherBufferIsDropped) {
  const std::string body = listBody("uploads", 200);
  const Outcome one = readWith(body, 1, 0);
  ReadOptions options;
  options.threads = 4;
  options.partBytes = 64;
  // A first attempt with other bytes, then another buffer (a retry); and a reading stopped
  // halfway.
  Log log;
  EarlyReading reading(log, options);
  std::string first = body;
  for (std::size_t at = 0; (at = first.find(R"("id":"id)", at)) != std::string::npos; at += 8) {
    first[at + 7] = 'x';
  }
  reading.Arrived(first.data(), first.size() / 2, body.size());
  reading.Arrived(first.data(), first.size(), body.size());
  std::string second;
  second.reserve(body.size());
  second = body;
  reading.Arrived(second.data(), second.size(), body.size());
  options.early = &reading;
  ReadAnswer(second, &log, options);
  log.flush();
  EXPECT_EQ(one.calls, log.text);
  {
    Log unfinished;
    EarlyReading halfway(unfinished, options);
    halfway.Arrived(first.data(), first.size(), body.size());
  }  // ends without waiting for the rest
}

}  // namespace
}  // namespace vantor::common
