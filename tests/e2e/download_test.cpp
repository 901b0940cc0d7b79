// Downloads that fail half-way, run as the built binary: a dropped connection, a file-size limit
// (a full disk, for root too) and a fatal signal all leave the working directory as it was.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ops_support.h"
#include "support/http_server.h"

namespace vantor::ops_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Connection;
using testing::RawServer;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Head(std::size_t length) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"out.bin\"\r\n"
      "Content-Length: {}\r\n\r\n",
      length);
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override { scratch_.Write("a1", "mine\n"); }  // named like the id: never touched
  void ExpectUntouched() {
    EXPECT_EQ(Names(scratch_.dir()), std::vector<std::string>{"a1"});
    EXPECT_EQ(Read(scratch_.dir() / "a1"), "mine\n");
  }
  Scratch scratch_;
};

TEST_F(Download, ADroppedConnectionLeavesNothing) {
  RawServer server([](Connection& connection) {
    connection.ReadRequest();
    connection.Send(Head(100000) + std::string(50000, 'x'));
  });
  auto options = scratch_.Options({"download", "a1", "-s", "-r", "0"});
  options.Environment["VANTOR_ENDPOINT"] = server.url() + "/api";
  const auto result = testsupport::RunProcess(options);
  EXPECT_EQ(result.Status, 1);
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err,
            fmt::format("Error: Get \"{}/api/uploads/a1/file\": unexpected EOF\n", server.url()));
  ExpectUntouched();
}

TEST_F(Download, AFileSizeLimitLeavesNothing) {
  const std::string body(200000, 'y');
  RawServer server([&](Connection& connection) {
    connection.ReadRequest();
    connection.Send(Head(body.size()) + body);
  });
  // The limit is set by the shell that then becomes vantor; it binds root as well.
  auto options = scratch_.Options(
      {"-c", "ulimit -f 16 && exec \"$0\" \"$@\"", VANTOR_BINARY, "download", "a1", "-s"},
      "/bin/sh");
  options.Environment["VANTOR_ENDPOINT"] = server.url() + "/api";
  options.Environment["VANTOR_RETRIES"] = "0";
  const auto result = testsupport::RunProcess(options);
  EXPECT_EQ(result.Signal, 0) << "killed by the limit instead of failing";
  EXPECT_EQ(result.Status, 1);
  EXPECT_EQ(result.Err,
            fmt::format("Error: Get \"{}/api/uploads/a1/file\": write a1: file too large\n",
                        server.url()));
  ExpectUntouched();
}

// An answer whose length is not one number is invalid: not a truncated file reported as saved.
// It would be the same on every attempt, so it is not retried.
TEST_F(Download, AnAnswerWithoutOneValidLengthIsAnError) {
  struct Case {
    const char* About;
    std::string Lengths;  // the Content-Length header lines
    std::string Error;    // empty: saved
  } cases[] = {
      {"not a number", "Content-Length: 1e3\r\n",
       "invalid answer: Content-Length \"1e3\" is not a length"},
      {"a number and more", "Content-Length: 100 bytes\r\n",
       "invalid answer: Content-Length \"100 bytes\" is not a length"},
      {"two lengths", "Content-Length: 5\r\nContent-Length: 7\r\n",
       "invalid answer: Content-Length \"5\" and \"7\" disagree"},
      {"a list of two", "Content-Length: 5, 7\r\n",
       "invalid answer: Content-Length \"5\" and \"7\" disagree"},
      {"the same twice", "Content-Length: 100\r\nContent-Length: 100\r\n", ""},
      {"a list of the same", "Content-Length: 100, 100\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.About);
    RawServer server([&](Connection& connection) {
      connection.ReadRequest();
      connection.Send(
          "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"out.bin\"\r\n" +
          c.Lengths + "Connection: close\r\n\r\n" + std::string(100, 'b'));
    });
    auto options = scratch_.Options({"download", "a1", "-s", "-r", "2"});
    options.Environment["VANTOR_ENDPOINT"] = server.url() + "/api";
    const auto result = testsupport::RunProcess(options);
    if (c.Error.empty()) {
      EXPECT_EQ(result.Status, 0) << result.Err;
      EXPECT_EQ(Read(scratch_.dir() / "out.bin"), std::string(100, 'b'));
      fs::remove(scratch_.dir() / "out.bin");
    } else {
      EXPECT_EQ(result.Status, 1);
      EXPECT_EQ(result.Err,
                fmt::format("Error: Get \"{}/api/uploads/a1/file\": {}\n", server.url(), c.Error));
      EXPECT_EQ(server.connections(), 1) << "not retried";
    }
    ExpectUntouched();
  }
}

// A download broken off goes on where it stopped, and the file is the whole one.
TEST_F(Download, ABrokenDownloadGoesOnWhereItStopped) {
  std::string whole(400000, '\0');
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>('a' + i % 23);
  constexpr std::size_t kBroken = 150000;
  RawServer server([&](Connection& connection) {
    const auto seen = connection.ReadRequest();
    if (!seen) return;
    const std::string head = fmt::format(
        "Content-Disposition: attachment; filename=\"out.bin\"\r\nETag: \"e1\"\r\n"
        "Accept-Ranges: bytes\r\nConnection: close\r\n");
    if (connection.number() == 1) {
      connection.Send(
          fmt::format("HTTP/1.1 200 OK\r\n{}Content-Length: {}\r\n\r\n", head, whole.size()) +
          whole.substr(0, kBroken));
      connection.Pause(100ms);
      connection.Reset();
      return;
    }
    if (seen->Header("Range") != fmt::format("bytes={}-", kBroken) ||
        seen->Header("If-Range") != "\"e1\"")
      return;
    connection.Send(
        fmt::format("HTTP/1.1 206 Partial Content\r\n{}Content-Range: bytes {}-{}/{}\r\n"
                    "Content-Length: {}\r\n\r\n",
                    head, kBroken, whole.size() - 1, whole.size(), whole.size() - kBroken) +
        whole.substr(kBroken));
  });
  auto options = scratch_.Options({"download", "a1", "-s", "-r", "1"});
  options.Environment["VANTOR_ENDPOINT"] = server.url() + "/api";
  const auto result = testsupport::RunProcess(options);
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Out, "a1 successfully downloaded to file out.bin.");
  EXPECT_TRUE(Read(scratch_.dir() / "out.bin") == whole) << "byte for byte";
  EXPECT_EQ(server.connections(), 2);
}

// Starts vantor in `dir` without waiting for it.
pid_t Start(const fs::path& dir, const std::string& endpoint) {
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",          "HOME=" + dir.string(), "TZ=UTC",
      "VANTOR_ENDPOINT=" + endpoint, "VANTOR_RETRIES=0",     "VANTOR_SILENT=true"};
  const pid_t child = ::fork();
  if (child != 0) return child;
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(VANTOR_BINARY), const_cast<char*>("download"),
                  const_cast<char*>("a1"), nullptr};
  const rlimit no_core{0, 0};  // SIGQUIT would leave a core file otherwise
  ::setrlimit(RLIMIT_CORE, &no_core);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  ::execve(VANTOR_BINARY, argv, envp.data());
  ::_exit(127);
}

// Whatever signal ends a download, SIGKILL included, nothing of it is left: the body goes into a
// file without a name. SIGXFSZ is ignored while a file is written (a file-size limit fails the
// write instead), so that download ends when the server goes away.
TEST_F(Download, ASignalInTheMiddleLeavesNothing) {
  for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGKILL}) {
    SCOPED_TRACE(strsignal(number));
    std::atomic<bool> sent{false};
    RawServer server([&](Connection& connection) {
      connection.ReadRequest();
      connection.Send(Head(1000000) + std::string(10000, 'z'));
      sent = true;
      connection.Pause(20s);  // ends early when the server stops
    });
    const pid_t child = Start(scratch_.dir(), server.url() + "/api");
    ASSERT_GT(child, 0);
    for (int i = 0; i < 1000 && !sent; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sent);
    std::this_thread::sleep_for(100ms);  // the bytes are written meanwhile
    ::kill(child, number);
    if (number == SIGXFSZ) {
      std::this_thread::sleep_for(100ms);
      server.Stop();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (number == SIGXFSZ) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
    }
    ExpectUntouched();
  }
}

}  // namespace
}  // namespace vantor::ops_e2e
