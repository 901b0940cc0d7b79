// The progress bar in a real terminal: the built program runs on a pseudo-terminal of a chosen
// width (standard output and standard error on it, as in a shell), fed by a pipe, and everything
// the terminal received is read back.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/process.h"

namespace vantor {
namespace {

using testing::HttpServer;
using testing::Reply;

// Runs `script` with /bin/sh on a terminal of `columns` columns and returns what it wrote there.
std::string OnTerminal(int columns, const std::string& script) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 10;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    std::vector<std::string> env;
    for (const auto& [name, value] : testsupport::CleanEnvironment())
      env.push_back(name + "=" + value);
    env.push_back("TZ=UTC");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ::execve("/bin/sh", const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child and its pipe are gone
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return seen;
}

// The pieces of `text` between carriage returns, up to the line break that completes the bar.
std::vector<std::string> BarPieces(const std::string& text) {
  const std::string bars = text.substr(0, text.find('\n'));
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : bars) {
    if (c == '\r' || c == '\n') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(piece);
  return pieces;
}

std::size_t Columns(const std::string& piece) {
  return static_cast<std::size_t>(std::count_if(piece.begin(), piece.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

class TerminalBar : public ::testing::Test {
 protected:
  // An upload of what `feed` writes into a pipe, on a terminal of `columns` columns.
  std::string Upload(int columns, const std::string& feed) {
    return OnTerminal(columns, fmt::format("{{ {}; }} | '{}' -r 0 -p '{}/api' upload /dev/stdin",
                                           feed, VANTOR_BINARY, server_.url()));
  }

  HttpServer server_{std::vector<Reply>{
      Reply::Json(200, R"({"success":true,"uploads":[{"id":"p1","file":"stdin"}]})")}};
};

TEST_F(TerminalBar, APipeUploadShowsBytesRateAndTimeUntilItsEnd) {
  const std::string seen =
      Upload(80, "head -c 1048576 /dev/zero; sleep 1.3; head -c 1048576 /dev/zero");
  // The size is not known from the start: bytes from the first drawing on; after the pause, the
  // elapsed time has moved and more than the first MiB is counted.
  EXPECT_TRUE(seen.starts_with("\r   ?% |")) << seen;
  EXPECT_NE(seen.find("| (0 B, 0 B/s) [0s]"), std::string::npos) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex(R"(\| \(1\.\d MiB, [0-9.]+ [KM]iB/s\) \[1s\])")))
      << seen;
  // The end: full cells and the count of bytes, never a percentage of a made-up total.
  EXPECT_NE(seen.find(" 100% |\u2588"), std::string::npos) << seen;
  EXPECT_NE(seen.find("| (2.0 MiB, "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("/100"), std::string::npos) << seen;
  EXPECT_NE(seen.find("p1"), std::string::npos) << "the detail view follows: " << seen;
}

TEST_F(TerminalBar, NoRedrawIsWiderThanANarrowTerminal) {
  for (const int columns : {1, 5, 30}) {
    SCOPED_TRACE(fmt::format("{} columns", columns));
    const std::string seen = Upload(columns, "head -c 3000000 /dev/zero");
    ASSERT_NE(seen.find("p1"), std::string::npos) << seen;
    for (const std::string& piece : BarPieces(seen)) {
      EXPECT_LE(Columns(piece), static_cast<std::size_t>(std::max(1, columns - 1))) << piece;
    }
  }
}

}  // namespace
}  // namespace vantor
