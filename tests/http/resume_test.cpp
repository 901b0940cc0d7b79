// A download broken off half-way goes on where it stopped when the server allows: the next
// attempt asks for the rest of the same representation and appends only an answer that is that
// rest; every other answer starts the file over. Without ranges or validators nothing changes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/sink.h"
#include "support/client_fixture.h"
#include "support/http_server.h"

namespace vantor::http {
namespace {

using testing::Connection;
using testing::RawServer;
using testing::RecordedRequest;
using namespace std::chrono_literals;

constexpr std::size_t kTotal = 300000;
constexpr std::size_t kBroken = 120000;  // bytes of the first answer before the reset
const std::string kEtag = "\"v1\"";

std::string Content(char seed) {
  std::string bytes(kTotal, '\0');
  for (std::size_t i = 0; i < kTotal; ++i) bytes[i] = static_cast<char>(seed + (i * 7) % 26);
  return bytes;
}

// How the server answers once the first answer has broken off.
enum class Then {
  kRange,        // honours the range: 206 with the rest
  kChanged,      // the file changed: If-Range fails, 200 with the new file
  kElsewhere,    // a 206 that starts at 0, not where it was asked to
  kWholeAnyway,  // ignores the range: 200 with the whole file
};

struct FirstAnswer {
  std::string Headers;  // validators and Accept-Ranges of the first answer
};

class Resume : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("vantor-resume-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ClientTest::TearDown();
  }

  // The first connection sends the head and kBroken bytes of the body, then resets; later ones
  // answer as `then` says. Records the body bytes sent on each connection.
  RawServer::Script Serve(std::string first_headers, Then then) {
    return [this, first_headers, then](Connection& connection) {
      auto seen = connection.ReadRequest();
      if (!seen) return;
      const std::string whole = Content('a');
      const auto send_body = [&](const std::string& head, std::string_view body) {
        {
          std::lock_guard lock(mutex_);
          body_bytes_.push_back(body.size());
        }
        connection.Send(head + std::string(body));
      };
      const std::string disposition =
          "Content-Disposition: attachment; filename=\"f.bin\"\r\nConnection: close\r\n";
      if (connection.number() == 1) {
        send_body(fmt::format("HTTP/1.1 200 OK\r\n{}{}Content-Length: {}\r\n\r\n", disposition,
                              first_headers, kTotal),
                  std::string_view(whole).substr(0, kBroken));
        connection.Pause(100ms);
        connection.Reset();
        return;
      }
      const std::string range = seen->Header("Range");
      if (range.empty() || then == Then::kWholeAnyway) {
        send_body(fmt::format("HTTP/1.1 200 OK\r\n{}{}Content-Length: {}\r\n\r\n", disposition,
                              first_headers, kTotal),
                  whole);
        return;
      }
      if (then == Then::kChanged) {
        const std::string changed = Content('A');
        send_body(fmt::format("HTTP/1.1 200 OK\r\n{}ETag: \"v2\"\r\nAccept-Ranges: bytes\r\n"
                              "Content-Length: {}\r\n\r\n",
                              disposition, kTotal),
                  changed);
        return;
      }
      const std::size_t from = then == Then::kElsewhere ? 0 : std::stoul(range.substr(6));
      send_body(fmt::format("HTTP/1.1 206 Partial Content\r\n{}{}Content-Range: bytes {}-{}/{}\r\n"
                            "Content-Length: {}\r\n\r\n",
                            disposition, first_headers, from, kTotal - 1, kTotal, kTotal - from),
                std::string_view(whole).substr(from));
    };
  }

  struct Outcome {
    Error Err;
    std::string File;
    std::vector<RecordedRequest> Requests;
    std::vector<std::size_t> BodyBytes;
    std::vector<std::pair<std::int64_t, std::int64_t>> Progress;
  };

  Outcome Download(const std::string& first_headers, Then then, std::int64_t retries = 2) {
    body_bytes_.clear();
    RawServer server(Serve(first_headers, then));
    Outcome outcome;
    {
      TempFileSink sink(dir_.string(), "id");
      Request request = http::Setup(Config(server.url(), retries), "/f");
      request.R.SetBodySink(&sink);
      request.R.SetDownloadProgress(
          [&](std::int64_t done, std::int64_t total) {
            outcome.Progress.emplace_back(done, total);
          },
          0ms);
      outcome.Err = request.R.Send("GET", request.Url).second;
      if (!outcome.Err) {
        EXPECT_FALSE(sink.Commit("f.bin"));
        std::ifstream in(dir_ / "f.bin", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        outcome.File = text.str();
        std::filesystem::remove(dir_ / "f.bin");
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "nothing left behind";
    outcome.Requests = server.requests();
    std::lock_guard lock(mutex_);
    outcome.BodyBytes = body_bytes_;
    return outcome;
  }

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::vector<std::size_t> body_bytes_;
};

const std::string kRanged = "ETag: " + kEtag + "\r\nAccept-Ranges: bytes\r\n";

TEST_F(Resume, TheNextAttemptAsksForTheRestAndAppendsIt) {
  const Outcome r = Download(kRanged, Then::kRange);
  ASSERT_FALSE(r.Err) << r.Err.message();
  EXPECT_TRUE(r.File == Content('a')) << "byte for byte the whole file";
  ASSERT_EQ(r.Requests.size(), 2u);
  EXPECT_FALSE(r.Requests[0].HasHeader("Range"));
  EXPECT_EQ(r.Requests[1].Header("Range"), fmt::format("bytes={}-", kBroken));
  EXPECT_EQ(r.Requests[1].Header("If-Range"), kEtag);
  EXPECT_EQ(r.BodyBytes, (std::vector<std::size_t>{kBroken, kTotal - kBroken}));
  // The progress goes on from where it was, against the whole length.
  ASSERT_FALSE(r.Progress.empty());
  for (std::size_t i = 1; i < r.Progress.size(); ++i) {
    EXPECT_GE(r.Progress[i].first, r.Progress[i - 1].first) << "report " << i;
    EXPECT_EQ(r.Progress[i].second, static_cast<std::int64_t>(kTotal));
  }
  EXPECT_EQ(r.Progress.back().first, static_cast<std::int64_t>(kTotal));
}

TEST_F(Resume, LastModifiedServesWhenThereIsNoStrongETag) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  const Outcome r = Download(
      "ETag: W/\"weak\"\r\nLast-Modified: " + date + "\r\nAccept-Ranges: bytes\r\n", Then::kRange);
  ASSERT_FALSE(r.Err) << r.Err.message();
  EXPECT_TRUE(r.File == Content('a'));
  ASSERT_EQ(r.Requests.size(), 2u);
  EXPECT_EQ(r.Requests[1].Header("If-Range"), date);
}

TEST_F(Resume, WithoutRangesOrValidatorsTheFileStartsOver) {
  for (const std::string& headers :
       {std::string("ETag: \"v1\"\r\n"), std::string("Accept-Ranges: bytes\r\n"),
        std::string("ETag: W/\"weak\"\r\nAccept-Ranges: bytes\r\n"),
        std::string("ETag: \"v1\"\r\nAccept-Ranges: none\r\n")}) {
    SCOPED_TRACE(headers);
    const Outcome r = Download(headers, Then::kRange);
    ASSERT_FALSE(r.Err) << r.Err.message();
    EXPECT_TRUE(r.File == Content('a'));
    ASSERT_EQ(r.Requests.size(), 2u);
    EXPECT_FALSE(r.Requests[1].HasHeader("Range"));
    EXPECT_FALSE(r.Requests[1].HasHeader("If-Range"));
    EXPECT_EQ(r.BodyBytes, (std::vector<std::size_t>{kBroken, kTotal}));
  }
}

TEST_F(Resume, AnyOtherAnswerStartsTheFileOver) {
  // A changed file and a server that ignores the range: the new answer is the whole file.
  const Outcome changed = Download(kRanged, Then::kChanged);
  ASSERT_FALSE(changed.Err) << changed.Err.message();
  EXPECT_TRUE(changed.File == Content('A'));
  const Outcome whole = Download(kRanged, Then::kWholeAnyway);
  ASSERT_FALSE(whole.Err) << whole.Err.message();
  EXPECT_TRUE(whole.File == Content('a'));
  EXPECT_EQ(whole.Requests.size(), 2u);
  // A 206 that is not the asked rest is no part of this file: that attempt fails and the next
  // one asks for the whole file again.
  const Outcome elsewhere = Download(kRanged, Then::kElsewhere);
  ASSERT_FALSE(elsewhere.Err) << elsewhere.Err.message();
  EXPECT_TRUE(elsewhere.File == Content('a'));
  ASSERT_EQ(elsewhere.Requests.size(), 3u);
  EXPECT_TRUE(elsewhere.Requests[1].HasHeader("Range"));
  EXPECT_FALSE(elsewhere.Requests[2].HasHeader("Range"));
  // With no attempt left, it is the error, and nothing is left behind.
  const Outcome last = Download(kRanged, Then::kElsewhere, 1);
  EXPECT_TRUE(last.Err.message().ends_with(
      fmt::format("invalid answer: 206 with Content-Range \"bytes 0-{}/{}\" to a request for "
                  "bytes {}-{} of {}",
                  kTotal - 1, kTotal, kBroken, kTotal - 1, kTotal)))
      << last.Err.message();
}

}  // namespace
}  // namespace vantor::http
