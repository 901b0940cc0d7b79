// A key given on the command line must vanish from the process listing while vantor runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/process.h"

namespace {

std::string cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts vantor with standard error on a pipe nobody reads. The run fails on a flag value of a
// hundred kilobytes, and its error message (which repeats the value) fills the pipe, so the
// process stays alive, blocked in its write, long after it parsed its flags.
TEST(CliSecret, KeyIsBlankedInTheRunningProcess) {
  const std::string key = "s3cr3t-k3y-value";
  const std::string big(100000, 'x');  // one word may hold at most 128 KiB
  for (const std::vector<std::string>& spelling : {std::vector<std::string>{"--apikey", key},
                                                   {"--apikey=" + key},
                                                   {"-a", key},
                                                   {"-a" + key},
                                                   {"-dsa" + key}}) {
    SCOPED_TRACE(spelling[0]);
    std::vector<std::string> args = {VANTOR_BINARY, "list"};
    args.insert(args.end(), spelling.begin(), spelling.end());
    args.insert(args.end(), {"--retries", big});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    vantor::testsupport::TempDir home;
    std::vector<std::string> env_store =
        vantor::testsupport::ChildEnvironment({{"HOME", home.path().string()}});
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);

    // The key was visible when the process started; wait (briefly) until the parser wiped it.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      seen = cmdline(pid);
      if (!seen.empty() && seen.find(key) == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(seen.find(key), std::string::npos);
    EXPECT_NE(seen.find("list"), std::string::npos);  // the rest of the line is still there
    EXPECT_NE(seen.find(big), std::string::npos);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the process was meant to be still running";

    // Let it finish: read its error output to the end.
    char buffer[65536];
    std::string err;
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
    ::close(fds[0]);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(err.starts_with("Error: invalid argument \"xxx")) << err.substr(0, 80);
  }
}

}  // namespace
