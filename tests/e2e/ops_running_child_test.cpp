// What can be seen of vantor while it waits for the server: its argument list (no key, no
// password) and its standard output (every deletion reported so far).
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ops_support.h"
#include "support/http_server.h"

namespace vantor::ops_e2e {
namespace {

using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;
using Args = std::vector<std::string>;

// vantor started with its standard output on a pipe that the test reads while it runs.
class Child {
 public:
  Child(const Scratch& scratch, Args args, const std::string& endpoint) {
    args.insert(args.begin(), VANTOR_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"HOME=" + scratch.dir().string(), "TZ=UTC", "VANTOR_RETRIES=0"};
    if (!endpoint.empty()) env.push_back("VANTOR_ENDPOINT=" + endpoint);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }
  std::string Cmdline() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What the child has written so far, waiting up to `patience` for `lines` complete lines.
  std::string OutputSoFar(std::size_t lines, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (static_cast<std::size_t>(std::count(output_.begin(), output_.end(), '\n')) < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }
  // Waits for the end; the exit status.
  int Wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string output_;
};

// The child that the server's handler looks at. A request can arrive before the test has
// noted the child it started, so the handler waits a little for it.
class Watched {
 public:
  void Set(Child* child) {
    std::lock_guard lock(mutex_);
    child_ = child;
  }
  Child* Get() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (child_ != nullptr || std::chrono::steady_clock::now() > deadline) return child_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::mutex mutex_;
  Child* child_ = nullptr;
};

// The server looks at the waiting child's argument list while it holds the request.
TEST(RunningChild, SecretsAreBlankedInTheArgumentList) {
  const std::string key = "k3y-0f-the-t3st";
  const std::string password = "pa55-w0rd";
  Watched watched;
  std::string seen;
  HttpServer server([&](const RecordedRequest&) {
    if (Child* child = watched.Get()) seen = child->Cmdline();
    return Reply::Json(200, R"({"success":true,"uploads":[]})");
  });
  const std::string endpoint = fmt::format("http://u:{}@127.0.0.1:{}/api", password, server.port());
  Scratch scratch;
  struct Case {
    vantor::ops_e2e::Args Args;
    std::string Kept;  // still in the argument list
  } cases[] = {
      {{"__complete", "-a", key, "describe", ""}, "describe"},
      {{"__complete", "describe", "--apikey=" + key, ""}, "--apikey="},
      {{"__completeNoDesc", "-sa" + key, "rm", "x", ""}, "rm"},
      {{"__complete", "-p", endpoint, "describe", ""}, "@127.0.0.1:"},
      {{"__complete", "--endpoint=" + endpoint, "form", "rm", ""}, "--endpoint=http://u:"},
      {{"describe", "x", "-p", endpoint}, "http://u:"},
      {{"list", "-p" + endpoint, "-a", key}, "/api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    seen.clear();
    Child running(scratch, c.Args, endpoint);
    watched.Set(&running);
    EXPECT_EQ(running.Wait(), 0);
    watched.Set(nullptr);
    ASSERT_FALSE(seen.empty()) << "no request reached the server";
    EXPECT_EQ(seen.find(key), std::string::npos) << seen;
    EXPECT_EQ(seen.find(password), std::string::npos) << seen;
    EXPECT_NE(seen.find(c.Kept), std::string::npos) << seen;
  }
}

// The server answers the second deletion only after it has looked at the child's output.
TEST(RunningChild, EachDeletionIsReportedBeforeTheNextRequest) {
  Watched watched;
  std::vector<std::string> before;  // the output seen when each request arrived
  HttpServer server([&](const RecordedRequest&) {
    Child* child = watched.Get();
    before.push_back(child == nullptr ? "?"
                                      : child->OutputSoFar(before.size(), std::chrono::seconds(3)));
    return Reply::Json(200, R"({"success":true})");
  });
  Scratch scratch;
  {
    Child running(scratch, {"delete", "a", "b", "c"}, server.url() + "/api");
    watched.Set(&running);
    EXPECT_EQ(running.Wait(), 0);
    watched.Set(nullptr);
  }
  const std::string a = "Upload a successfully deleted.\n";
  const std::string b = "Upload b successfully deleted.\n";
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[1], a);
  EXPECT_EQ(before[2], a + b);
}

}  // namespace
}  // namespace vantor::ops_e2e
