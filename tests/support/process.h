// Running a program (by default the built vantor) as a child process for end-to-end tests.
//
// The child is started with fork and execve, never through a shell, so arguments reach it byte for
// byte. Its standard output and standard error are captured separately through pipes, standard
// input is fed from a given text (or is /dev/null), and the environment can be changed per run:
// variables set, removed, or the whole inherited environment dropped. A run that takes longer
// than its timeout is killed, so a hanging child fails the test instead of stopping the suite.
//
//   auto r = vantor::testsupport::RunVantor({"list", "--help"});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.out, expected);
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor::testsupport {

struct ProcessOptions {
  // Executable path; the built vantor by default.
  std::string program = VANTOR_BINARY;
  // Arguments after the program name.
  std::vector<std::string> args;
  // Start from an empty environment instead of the test's own.
  bool clearEnvironment = false;
  // Variables to set (a value) or remove (std::nullopt), applied after clearEnvironment.
  std::map<std::string, std::optional<std::string>> environment;
  // Working directory of the child; empty: the test's own.
  std::string workingDirectory;
  // Text fed to standard input, which is then closed; none: standard input is /dev/null.
  std::optional<std::string> input;
  // The child is killed (SIGKILL) when it runs longer.
  std::chrono::milliseconds timeout{20000};
  // Called in the parent with the child's process id as soon as it runs (e.g. to signal it from
  // another thread later); the child is waited for after RunProcess returns from its loop.
  std::function<void(int pid)> started;
};

struct ProcessResult {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status; -1 when the child did not exit normally
  int signal = 0;   // the signal that ended the child, or 0
  bool timedOut = false;
  long peakRssKib = 0;  // the child's peak resident set size, from its resource usage
  std::string failure;  // why the child could not be started, if it could not
};

// Runs the program to completion.
ProcessResult RunProcess(const ProcessOptions& options);

// Shorthand: runs vantor with `args`, with the given variable changes, in `workingDirectory`.
ProcessResult RunVantor(std::vector<std::string> args,
                        std::map<std::string, std::optional<std::string>> environment = {},
                        std::string workingDirectory = "");

}  // namespace vantor::testsupport
