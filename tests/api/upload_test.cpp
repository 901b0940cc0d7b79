// The upload in-process against loopback servers: the body as a server parses it, the walk and
// its errors, the progress of the whole upload, retries and files that change under the upload.
#include "api/upload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/multipart.h"
#include "support/client_fixture.h"
#include "support/http_server.h"
#include "support/process.h"

namespace vantor::api {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::HttpServer;
using testing::RawServer;
using testing::RecordedRequest;
using testing::Reply;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string kCreated = R"({"success":true,"uploads":[]})";

// One part of a multipart body as a server reads it.
struct Part {
  std::vector<std::string> Head;  // header lines, in order
  std::string Content;
};

// Splits a multipart/form-data body strictly: the boundary from the Content-Type, CR LF line
// ends, the closing delimiter last and nothing after it.
struct Parsed {
  std::string Boundary;
  std::vector<Part> Parts;
};

Parsed ParseMultipart(const RecordedRequest& request) {
  Parsed parsed;
  const std::string type = request.Header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(type.starts_with(prefix)) << type;
  parsed.Boundary = type.substr(std::min(prefix.size(), type.size()));
  EXPECT_TRUE(std::regex_match(parsed.Boundary, std::regex("[0-9a-f]{60}"))) << parsed.Boundary;
  const std::string& body = request.Body;
  const std::string delimiter = "--" + parsed.Boundary;
  const std::string closing = delimiter + "--\r\n";
  EXPECT_TRUE(body.ends_with(closing)) << "no closing delimiter";
  EXPECT_TRUE(body.starts_with(delimiter + "\r\n"));
  std::size_t at = delimiter.size() + 2;
  const std::size_t end = body.size() - closing.size();
  while (at < end) {
    const std::size_t next = body.find("\r\n" + delimiter, at);
    if (next == std::string::npos || next + 2 > end) {
      ADD_FAILURE() << "part without an end";
      break;
    }
    const std::string block = body.substr(at, next - at);
    const std::size_t blank = block.find("\r\n\r\n");
    EXPECT_NE(blank, std::string::npos);
    Part part;
    std::istringstream lines(block.substr(0, blank));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      part.Head.push_back(line);
    }
    part.Content = block.substr(blank + 4);
    parsed.Parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
    if (at < end) {
      EXPECT_EQ(body.substr(at, 2), "\r\n");
      at += 2;
    } else {
      at = end;
    }
  }
  return parsed;
}

std::string FieldHead(const std::string& name) {
  return "Content-Disposition: form-data; name=\"" + name + "\"";
}

std::string FileHead(const std::string& name) {
  return "Content-Disposition: form-data; name=\"upload[]\"; filename=\"" + name + "\"";
}

class Upload : public http::ClientTest {
 protected:
  std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }

  void Write(const std::string& relative, const std::string& content) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  config::Config UploadConfig(const std::string& url, bool silent, std::int64_t retries = 0) {
    config::Config config = Config(url + "/api", retries);
    config.Silent = silent;
    config.Expire = "1d";
    config.Description = "holiday";
    return config;
  }

  // Runs the upload with a display that records every percentage (when not silent).
  Error Run(const config::Config& config, const Args& args) {
    std::ostringstream view;
    return UploadFiles(view, config, args, [this](bool) {
      ++displays_;
      return ProgressDisplay([this](std::int64_t done, std::int64_t total) -> Error {
        percents_.push_back(UploadPercent(done, total));
        return {};
      });
    });
  }

  testsupport::TempDir temp_{"vantor-upload"};
  fs::path dir_ = temp_.path();
  int displays_ = 0;
  std::vector<std::int64_t> percents_;
};

TEST_F(Upload, TreeIsWalkedInByteOrderAndSentFlat) {
  Write("tree/a/x", "x in a\n");
  Write("tree/b", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  Write("tree/c/y", std::string("bin\x01", 4));
  Write("tree/B", "");  // upper case sorts first in byte order
  ASSERT_EQ(::symlink("a/x", Path("tree/link").c_str()), 0);
  Write("same.txt", "same\n");
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "with display");
    HttpServer server({Reply::Json(200, kCreated)});
    percents_.clear();
    ASSERT_FALSE(Run(UploadConfig(server.url(), silent),
                     {Path("tree"), Path("same.txt"), Path("same.txt")}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Method, "POST");
    EXPECT_EQ(seen[0].Target, "/api/uploads");
    EXPECT_EQ(seen[0].Chunked, !silent);
    EXPECT_EQ(seen[0].HasHeader("Content-Length"), silent);
    if (silent) {
      EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(seen[0].Body.size()));
    }
    const Parsed body = ParseMultipart(seen[0]);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"B", ""},
        {"x", "x in a\n"},
        {"b", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
        {"y", std::string("bin\x01", 4)},
        {"link", "x in a\n"},
        {"same.txt", "same\n"},
        {"same.txt", "same\n"}};
    const std::vector<std::string> types = {
        "text/plain; charset=utf-8", "text/plain; charset=utf-8", "image/png",
        "application/octet-stream",  "text/plain; charset=utf-8", "text/plain; charset=utf-8",
        "text/plain; charset=utf-8"};
    ASSERT_EQ(body.Parts.size(), 2 + files.size());
    EXPECT_EQ(body.Parts[0].Head, std::vector<std::string>{FieldHead("expire")});
    EXPECT_EQ(body.Parts[0].Content, "1d");
    EXPECT_EQ(body.Parts[1].Head, std::vector<std::string>{FieldHead("description")});
    EXPECT_EQ(body.Parts[1].Content, "holiday");
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Part& part = body.Parts[2 + i];
      EXPECT_EQ(part.Head,
                (std::vector<std::string>{FileHead(files[i].first), "Content-Type: " + types[i]}))
          << i;
      EXPECT_EQ(part.Content, files[i].second) << i;
    }
    if (silent) {
      EXPECT_EQ(displays_, 0);
      EXPECT_TRUE(percents_.empty());
    } else {
      ASSERT_FALSE(percents_.empty());
      EXPECT_EQ(percents_.back(), 100);
    }
  }
}

TEST_F(Upload, FileNamesAreQuotedInPartHeads) {
  struct Case {
    std::string Name;
    std::string Quoted;
  } cases[] = {
      {"plain.txt", "\"plain.txt\""},
      {"a\"b", "\"a\\\"b\""},
      {"tab\there", "\"tab\\there\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"bell\a\b\f\n\r\v", "\"bell\\a\\b\\f\\n\\r\\v\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteFileName(c.Name), c.Quoted) << c.Quoted;
  // And on the wire.
  Write("q/a\"b\tc", "z");
  HttpServer server({Reply::Json(200, kCreated)});
  ASSERT_FALSE(Run(UploadConfig(server.url(), true), {Path("q")}));
  const Parsed body = ParseMultipart(server.requests().at(0));
  ASSERT_EQ(body.Parts.size(), 3u);
  EXPECT_EQ(body.Parts[2].Head[0],
            "Content-Disposition: form-data; name=\"upload[]\"; filename=\"a\\\"b\\tc\"");
}

TEST_F(Upload, WithoutFileEntriesTheFieldsGoUrlEncoded) {
  fs::create_directories(dir_ / "empty/inner");
  fs::create_directories(dir_ / "other");
  struct Case {
    std::string Expire, Description, Body;
  } cases[] = {
      {"", "", "description=&expire="},
      {"1d", "a b&c=d/ü", "description=a+b%26c%3Dd%2F%C3%BC&expire=1d"},
  };
  for (const Case& c : cases) {
    HttpServer server({Reply::Json(200, kCreated)});
    config::Config config = UploadConfig(server.url(), false);
    config.Expire = c.Expire;
    config.Description = c.Description;
    percents_.clear();
    ASSERT_FALSE(Run(config, {Path("empty"), Path("other")}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(c.Body.size()));
    EXPECT_EQ(seen[0].Body, c.Body);
    EXPECT_TRUE(percents_.empty());
  }
}

TEST_F(Upload, GatheringErrorsSendNothing) {
  Write("f", "data");
  Write("tree/a", "a");
  Write("tree/c", "c");
  ASSERT_EQ(::symlink("nowhere", Path("tree/b").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
  // A directory deep enough that the paths below it are too long to examine (works for root).
  std::string deep = Path("deep");
  fs::create_directories(deep);
  {
    const int base = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(base, 0);
    int at = base;
    const std::string segment(200, 'd');
    for (int i = 0; i < 22; ++i) {
      ASSERT_EQ(::mkdirat(at, segment.c_str(), 0755), 0);
      const int next = ::openat(at, segment.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(next, 0);
      if (at != base) ::close(at);
      at = next;
    }
    ASSERT_EQ(::mkdirat(at, segment.c_str(), 0755), 0);
    ::close(at);
    ::close(base);
  }
  struct Case {
    const char* About;
    vantor::api::Args Args;
    std::string Error;
    std::string Log;  // the client's log line, after its time stamp
  } cases[] = {
      {"missing",
       {Path("f"), Path("missing")},
       "stat " + Path("missing") + ": no such file or directory",
       ""},
      {"through a file", {Path("f/x")}, "stat " + Path("f/x") + ": not a directory", ""},
      {"dangling argument",
       {Path("dangling")},
       "stat " + Path("dangling") + ": no such file or directory",
       ""},
      {"too deep a tree", {Path("f"), Path("deep")}, "file name too long", ""},
      {"dangling link among several",
       {Path("tree")},
       "open " + Path("tree/b") + ": no such file or directory",
       "ERROR [vantor-http] failed to open " + Path("tree/b") + ": open " + Path("tree/b") +
           ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.About);
    HttpServer server({Reply::Json(200, kCreated)});
    out_.str("");
    displays_ = 0;
    const Error err = Run(UploadConfig(server.url(), false), c.Args);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.message().find(c.Error) != std::string::npos) << err.message();
    EXPECT_EQ(server.connections(), 0);
    if (c.Log.empty()) {
      EXPECT_EQ(out_.str(), "");
      EXPECT_EQ(displays_, 0);  // no bar for an argument or walk error
    } else {
      const std::string log = out_.str();
      EXPECT_TRUE(log.ends_with(c.Log)) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
      EXPECT_EQ(err.message(), c.Error);
      EXPECT_EQ(displays_, 1);  // the bar is drawn before the send fails
    }
  }
}

TEST_F(Upload, SeveralUnopenableFilesFailTogether) {
  Write("t/a", "a");
  ASSERT_EQ(::symlink("gone1", Path("t/b").c_str()), 0);
  ASSERT_EQ(::symlink("gone2", Path("t/c").c_str()), 0);
  HttpServer server({Reply::Json(200, kCreated)});
  const Error err = Run(UploadConfig(server.url(), true), {Path("t")});
  EXPECT_EQ(err.message(), "open " + Path("t/b") + ": no such file or directory\nopen " +
                               Path("t/c") + ": no such file or directory");
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Upload, ProgressCoversTheWholeUpload) {
  // A clock that moves 20 ms at every reading, so every write may notify.
  http::Seams seams = http::CurrentSeams();
  auto ticks = std::make_shared<std::atomic<int>>(0);
  const auto start = std::chrono::steady_clock::now();
  seams.SteadyNow = [ticks, start] { return start + (++*ticks) * 20ms; };
  http::ScopedSeams moving(seams);
  const std::string big(200000, 'a');
  Write("m/1", big);
  Write("m/2", "");
  Write("m/3", big);
  Write("m/4", big);
  HttpServer server({Reply::Json(200, kCreated)});
  ASSERT_FALSE(Run(UploadConfig(server.url(), false), {Path("m")}));
  ASSERT_GE(percents_.size(), 4u);
  EXPECT_TRUE(std::is_sorted(percents_.begin(), percents_.end()));
  EXPECT_LT(percents_.front(), 34);  // the first file is a third of the whole
  EXPECT_EQ(percents_.back(), 100);
  EXPECT_EQ(std::count(percents_.begin(), percents_.end(), 100), 1);  // 100 only at the end
}

TEST_F(Upload, PercentOfTheWhole) {
  struct Case {
    std::int64_t Done, Total, Percent;
  } cases[] = {{0, 1000, 0}, {999, 1000, 99}, {1000, 1000, 100},
               {1, 3, 33},   {5, -1, -1},     {0, 0, 100}};
  for (const Case& c : cases) EXPECT_EQ(UploadPercent(c.Done, c.Total), c.Percent);
}

TEST_F(Upload, RetryRebuildsTheBodyWithANewBoundary) {
  std::atomic<int> calls{0};
  RawServer server([&](Connection& connection) {
    auto seen = connection.ReadRequest();
    if (++calls == 1) return;  // dropped without an answer
    connection.SendReply(Reply::Json(200, kCreated));
  });
  Write("r.txt", "retry me\n");
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "with display");
    calls = 0;
    percents_.clear();
    const std::size_t before = server.requests().size();
    ASSERT_FALSE(Run(UploadConfig(server.url(), silent, 1), {Path("r.txt")}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2);
    const Parsed first = ParseMultipart(seen[before]);
    const Parsed second = ParseMultipart(seen[before + 1]);
    EXPECT_NE(first.Boundary, second.Boundary);
    ASSERT_EQ(second.Parts.size(), 3u);
    EXPECT_EQ(first.Parts.at(2).Content, "retry me\n");
    EXPECT_EQ(second.Parts.at(2).Content, "retry me\n");
    if (!silent) {
      EXPECT_EQ(percents_, (std::vector<std::int64_t>{100, 100}));
    }
  }
}

// A regular file keeps the size it had when it was gathered: a shrunk one fails the upload and
// nothing complete reaches the server; bytes it gained are not sent.
TEST_F(Upload, FilesThatChangeAfterGathering) {
  struct Case {
    const char* About;
    bool Silent;
    std::string After;  // the content once gathered
    std::string Error;  // empty: sent with the gathered size
    std::string Sent;
  } cases[] = {
      {"shrunk, silent", true, "0123", "the file shrank while it was sent (4 of 10 bytes)", ""},
      {"shrunk, chunked", false, "", "the file shrank while it was sent (0 of 10 bytes)", ""},
      {"grown, silent", true, "0123456789 and more", "", "0123456789"},
      {"grown, chunked", false, "0123456789 and more", "", "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.About);
    Write("changing", "0123456789");
    HttpServer server({Reply::Json(200, kCreated)});
    http::Request request = http::Setup(UploadConfig(server.url(), c.Silent), "/uploads");
    auto form = std::make_shared<MultipartForm>();
    ASSERT_FALSE(GatherFiles(request, *form, {Path("changing")}));
    Write("changing", c.After);
    MultipartOptions options;
    options.WithLength = c.Silent;
    request.R.SetBodyStream(MultipartSource(form, options), "");
    auto [answer, err] = request.R.Send("POST", request.Url);
    if (c.Error.empty()) {
      ASSERT_FALSE(err) << err.message();
      const Parsed body = ParseMultipart(server.requests().at(0));
      ASSERT_EQ(body.Parts.size(), 1u);
      EXPECT_EQ(body.Parts[0].Content, c.Sent);
    } else {
      EXPECT_EQ(err.message(), "Post \"" + server.url() + "/api/uploads\": read " +
                                   Path("changing") + ": " + c.Error);
      EXPECT_TRUE(server.requests().empty());  // never a complete request
    }
  }
}

TEST_F(Upload, FifoIsReadToItsEndAndGoesChunked) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  Write("after.txt", "after\n");
  HttpServer server({Reply::Json(200, kCreated)});
  std::string data;
  for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i) + "\n";
  std::thread writer([&] {
    const int fd = ::open(Path("fifo").c_str(), O_WRONLY);  // waits for the upload to open it
    ASSERT_GE(fd, 0);
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n =
          ::write(fd, data.data() + at, std::min<std::size_t>(1000, data.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  const Error err = Run(UploadConfig(server.url(), true), {Path("fifo"), Path("after.txt")});
  writer.join();
  ASSERT_FALSE(err) << err.message();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Chunked);  // even silent: the size was not known
  const Parsed body = ParseMultipart(seen[0]);
  ASSERT_EQ(body.Parts.size(), 4u);
  EXPECT_EQ(body.Parts[2].Head[1], "Content-Type: text/plain; charset=utf-8");
  EXPECT_EQ(body.Parts[2].Content, data);
  EXPECT_EQ(body.Parts[3].Content, "after\n");
}

TEST_F(Upload, FifoWithoutAWriterDoesNotBlockGathering) {
  ASSERT_EQ(::mkfifo(Path("lonely").c_str(), 0600), 0);
  HttpServer server({Reply::Json(200, kCreated)});
  http::Request request = http::Setup(UploadConfig(server.url(), true), "/uploads");
  auto form = std::make_shared<MultipartForm>();
  ASSERT_FALSE(GatherFiles(request, *form, {Path("lonely")}));  // returns with no writer
  ASSERT_EQ(form->files().size(), 1u);
  EXPECT_EQ(form->files()[0].Size, -1);
  // The part waits for a writer that comes late, as reading a FIFO does.
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    const int fd = ::open(Path("lonely").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "late\n", 5), 5);
    ::close(fd);
  });
  // Its size is unknown: no total until the end, then the bytes read as both values.
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  MultipartOptions options;
  options.Interval = 0ms;
  options.Progress = [&](std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
  };
  request.R.SetBodyStream(MultipartSource(form, options), "");
  auto [answer, err] = request.R.Send("POST", request.Url);
  writer.join();
  ASSERT_FALSE(err) << err.message();
  const Parsed body = ParseMultipart(server.requests().at(0));
  ASSERT_EQ(body.Parts.size(), 1u);
  EXPECT_EQ(body.Parts[0].Content, "late\n");
  using Report = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(progress, (std::vector<Report>{{5, -1}, {5, 5}}));
}

TEST_F(Upload, AFifoReadByAFailedAttemptIsNotSentAgainAsEmpty) {
  ASSERT_EQ(::mkfifo(Path("once").c_str(), 0600), 0);
  RawServer server([](Connection& connection) { connection.ReadRequest(); });  // never answers
  std::thread writer([&] {
    const int fd = ::open(Path("once").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "only once\n", 10), 10);
    ::close(fd);
  });
  const Error err = Run(UploadConfig(server.url(), true, 1), {Path("once")});
  writer.join();
  EXPECT_EQ(err.message(), "Post \"" + server.url() + "/api/uploads\": " + Path("once") +
                               ": cannot be sent again, an earlier attempt already read it");
  EXPECT_EQ(server.requests().size(), 1u);  // the first attempt only
}

TEST_F(Upload, ADisplayThatCannotBeWrittenCostsACarriageReturnOnly) {
  Write("a.txt", "abc");
  HttpServer server({Reply::Json(200, R"({"success":true,"message":"stored","uploads":[]})")});
  std::ostringstream view;
  int calls = 0;
  const Error err =
      UploadFiles(view, UploadConfig(server.url(), false), {Path("a.txt")}, [&](bool) {
        return ProgressDisplay([&](std::int64_t, std::int64_t) -> Error {
          ++calls;
          return Error("write /dev/stderr: broken pipe");
        });
      });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(view.str(), "\rstored\n");  // then the view as usual
}

TEST_F(Upload, ManyFilesUnderASmallOpenFileLimit) {
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) Write("many/" + std::to_string(100000 + i), std::to_string(i));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 128;  // far fewer than the files
  HttpServer server({Reply::Json(200, kCreated)});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  const Error err = Run(UploadConfig(server.url(), true), {Path("many")});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(err) << err.message();
  const Parsed body = ParseMultipart(server.requests().at(0));
  ASSERT_EQ(body.Parts.size(), 2u + kFiles);
  EXPECT_EQ(body.Parts.back().Content, std::to_string(kFiles - 1));
}

// A read of the body fills the buffer it is given across part heads and regular files, so a
// tree of small files goes out in a few large chunks rather than one chunk per file; a pipe hands
// over what it has at once instead of waiting for more.
TEST_F(Upload, ReadsFillTheirBufferAcrossRegularFilesOnly) {
  for (int i = 0; i < 50; ++i) Write("small/" + std::to_string(100 + i), std::string(100, 'x'));
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> first_read{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string start(600, 'p');
    EXPECT_EQ(::write(fd, start.data(), start.size()), 600);
    while (!first_read) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(::write(fd, "end of pipe", 11), 11);
    ::close(fd);
  });
  http::Request request = http::Setup(UploadConfig("http://127.0.0.1:1", true), "/uploads");
  auto form = std::make_shared<MultipartForm>();
  ASSERT_FALSE(GatherFiles(request, *form, {Path("small"), fifo, Path("small/100")}));
  form->AddField("expire", "");
  http::BodySource source = MultipartSource(form, MultipartOptions{});
  auto reader = source.Open();
  ASSERT_TRUE(reader);
  const auto contents = [](const std::string& text) {
    const std::string content = "\r\n\r\n" + std::string(100, 'x') + "\r\n";
    int count = 0;
    for (std::size_t at = text.find(content); at != std::string::npos;
         at = text.find(content, at + 1))
      ++count;
    return count;
  };
  std::string buffer(1 << 20, '\0');
  // The field, all 50 files and what the pipe holds so far.
  auto got = (*reader)(buffer.data(), buffer.size());
  first_read = true;
  ASSERT_TRUE(got);
  const std::string first = buffer.substr(0, *got);
  EXPECT_EQ(contents(first), 50);
  EXPECT_TRUE(
      first.ends_with("filename=\"pipe\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                      std::string(600, 'p')));
  // The rest: the pipe's end, the last file and the closing delimiter.
  std::string rest;
  while (got && *got > 0) {
    got = (*reader)(buffer.data(), buffer.size());
    ASSERT_TRUE(got);
    rest.append(buffer, 0, *got);
  }
  writer.join();
  EXPECT_TRUE(rest.starts_with("end of pipe\r\n"));
  EXPECT_EQ(contents(rest), 1);
  EXPECT_TRUE(rest.ends_with("--\r\n"));
}

// A file swapped after gathering (for a link to a secret, another file, a FIFO) is not sent in
// its place: the upload fails naming it before its part goes out, and a link gathered as a link
// is still followed to the file it named then.
TEST_F(Upload, AFileSwappedAfterGatheringIsNotSent) {
  struct Case {
    const char* About;
    std::function<void(const std::string& path)> Swap;  // empty: left alone
  };
  const std::string secret = Path("secret");
  const Case cases[] = {
      {"for a link",
       [&](const std::string& path) {
         ASSERT_EQ(::rename(path.c_str(), (path + ".orig").c_str()), 0);
         ASSERT_EQ(::symlink(secret.c_str(), path.c_str()), 0);
       }},
      {"for another file",
       [&](const std::string& path) {
         Write("other", "0123456789");
         ASSERT_EQ(::rename(Path("other").c_str(), path.c_str()), 0);
       }},
      {"for a FIFO",
       [&](const std::string& path) {
         ASSERT_EQ(::unlink(path.c_str()), 0);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       }},
  };
  for (const bool silent : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.About) + (silent ? ", silent" : ", chunked"));
      Write("secret", "the secret bytes, never to be sent");
      ::chmod(secret.c_str(), 0600);
      Write("first", "first file\n");
      Write("b_small", "small file");
      ::unlink(Path("b_small.orig").c_str());
      HttpServer server({Reply::Json(200, kCreated)});
      http::Request request = http::Setup(UploadConfig(server.url(), silent), "/uploads");
      auto form = std::make_shared<MultipartForm>();
      ASSERT_FALSE(GatherFiles(request, *form, {Path("first"), Path("b_small")}));
      c.Swap(Path("b_small"));
      MultipartOptions options;
      options.WithLength = silent;
      request.R.SetBodyStream(MultipartSource(form, options), "");
      auto [answer, err] = request.R.Send("POST", request.Url);
      EXPECT_EQ(err.message(), "Post \"" + server.url() + "/api/uploads\": open " +
                                   Path("b_small") +
                                   ": the file was replaced after it was gathered");
      EXPECT_TRUE(server.requests().empty());  // never a complete request
      ::unlink(Path("b_small").c_str());
    }
  }
  // A link named on the command line is followed, then and when its part is written.
  Write("target", "through the link");
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
  HttpServer server({Reply::Json(200, kCreated)});
  ASSERT_FALSE(Run(UploadConfig(server.url(), true), {Path("link")}));
  EXPECT_EQ(ParseMultipart(server.requests().at(0)).Parts.at(2).Content, "through the link");
}

// Only regular files are sent from a tree: a FIFO, a socket or a device found by the walk (or
// by a link in it) fails the upload before any connection, like a file that cannot be opened.
TEST_F(Upload, ATreeSendsOnlyRegularFiles) {
  Write("t/a", "a");
  ASSERT_EQ(::mkfifo(Path("t/stale.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", Path("t/null").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("t/sock");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  HttpServer server({Reply::Json(200, kCreated)});
  const Error err = Run(UploadConfig(server.url(), false), {Path("t")});
  ::close(sock);
  const std::string fifo =
      "open " + Path("t/stale.fifo") + ": a FIFO inside a directory tree is not sent";
  const std::string null =
      "open " + Path("t/null") + ": a character device inside a directory tree is not sent";
  const std::string socket =
      "open " + Path("t/sock") + ": a socket inside a directory tree is not sent";
  EXPECT_EQ(err.message(), null + "\n" + socket + "\n" + fifo);
  EXPECT_EQ(server.connections(), 0);
  const std::string log = out_.str();
  for (const auto& [path, text] :
       {std::pair{Path("t/null"), null}, {Path("t/sock"), socket}, {Path("t/stale.fifo"), fifo}}) {
    EXPECT_NE(log.find("ERROR [vantor-http] failed to open " + path + ": " + text + "\n"),
              std::string::npos)
        << log;
  }
}

// A FIFO named on the command line waits for its writer, but no longer than the stall limit.
TEST_F(Upload, AFifoWithoutAWriterWaitsNoLongerThanTheStallLimit) {
  http::Seams seams = http::CurrentSeams();
  seams.StallLimit = 300ms;
  http::ScopedSeams shorter(seams);
  ASSERT_EQ(::mkfifo(Path("lonely").c_str(), 0600), 0);
  HttpServer server({Reply::Json(200, kCreated)});
  const Error err = Run(UploadConfig(server.url(), true), {Path("lonely")});
  EXPECT_EQ(err.message(), "Post \"" + server.url() + "/api/uploads\": read " + Path("lonely") +
                               ": nothing to read for 300ms");
  EXPECT_TRUE(server.requests().empty());
}

// Files of pseudo filesystems report sizes that say nothing of their content (0 on procfs, a
// page on sysfs): they are read to their end, as a pipe is.
TEST_F(Upload, PseudoFilesAreReadToTheirEnd) {
  const auto content = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  for (const std::string path :
       {"/proc/sys/kernel/ostype", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    SCOPED_TRACE(path);
    if (::access(path.c_str(), R_OK) != 0) continue;
    HttpServer server({Reply::Json(200, kCreated)});
    const Error err = Run(UploadConfig(server.url(), true), {path});
    ASSERT_FALSE(err) << err.message();
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].Chunked);
    const Parsed body = ParseMultipart(seen[0]);
    ASSERT_EQ(body.Parts.size(), 3u);
    EXPECT_FALSE(body.Parts[2].Content.empty());
    EXPECT_EQ(body.Parts[2].Content, content(path));
  }
}

// Reads the request head and answers 413 at once, its body of a declared length or ending with
// the connection; then either reads up to 1 MB more for at most 2 s and closes (with unread bytes
// left: a reset) or holds the connection without reading.
RawServer::Script EarlyAnswer(bool with_length, bool then_close) {
  return [=](Connection& connection) {
    std::string seen;
    while (seen.find("\r\n\r\n") == std::string::npos) {
      auto more = connection.ReadRaw(1);
      if (!more) return;
      seen += *more;
    }
    const std::string body = R"({"success":false,"message":"too large!!"})";
    const std::string length =
        with_length ? fmt::format("Content-Length: {}\r\n", body.size()) : "";
    connection.Send("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n" +
                    length + "Connection: close\r\n\r\n" + body);
    if (then_close) {
      connection.Drain(1 << 20, 2s);
      return;
    }
    connection.Pause(10min);  // until the server stops
  };
}

// An answer that comes while the body is still being sent ends the sending and is judged like
// any answer, once: a server that closes does not turn it into a reset and retries, one that
// stops reading does not hold the upload until the stall limit, whether the answer's end is
// declared or is the connection's.
TEST_F(Upload, AnEarlyAnswerEndsTheSendingAndIsJudged) {
  http::Seams seams = http::CurrentSeams();
  seams.StallLimit = 8s;
  http::ScopedSeams shorter(seams);
  std::ofstream(Path("big.bin")).close();
  fs::resize_file(Path("big.bin"), 64 << 20);
  for (const bool with_length : {true, false}) {
    for (const bool then_close : {true, false}) {
      for (const bool silent : {true, false}) {
        SCOPED_TRACE(std::string(with_length ? "declared length, " : "ends with the connection, ") +
                     (then_close ? "reads on, closes" : "stops reading") +
                     (silent ? ", silent" : ", chunked"));
        RawServer server(EarlyAnswer(with_length, then_close), 15s);  // bounds a failing run
        sleeps_.clear();
        const auto start = std::chrono::steady_clock::now();
        const Error err = Run(UploadConfig(server.url(), silent, 3), {Path("big.bin")});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(err.message(), "bad response: 413 Payload Too Large (too large!!)");
        EXPECT_EQ(server.connections(), 1);
        EXPECT_TRUE(sleeps_.empty()) << "no retry";
        // Ended by the answer, well before the stall limit would have ended it.
        EXPECT_LT(took, seams.StallLimit / 2);
        server.Stop();
      }
    }
  }
}

TEST_F(Upload, DebugDumpCarriesTheWholeBody) {
  Write("d.txt", "dumped content\n");
  HttpServer server({Reply::Json(200, kCreated)});
  config::Config config = UploadConfig(server.url(), true);
  config.Debug = true;
  ASSERT_FALSE(Run(config, {Path("d.txt")}));
  EXPECT_NE(out_.str().find("filename=\"d.txt\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                            "dumped content\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vantor::api
