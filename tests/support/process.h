// Running a program (by default the built vantor) as a child process for end-to-end tests.
//
// The child is started with fork and execve, never through a shell, so arguments reach it byte for
// byte. Its standard output and standard error are captured separately through pipes, standard
// input is fed from a given text (or is /dev/null). A run that takes longer than its timeout is
// killed, so a hanging child fails the test instead of stopping the suite.
//
// Every child runs in a clean room, whatever the machine running the tests has set: its
// environment holds only PATH and the locale (LANG, LANGUAGE, LC_*) of the test process, its HOME
// and its working directory are fresh temporary directories (removed after the run), and no
// VANTOR_ setting, proxy variable or configuration file of the developer reaches it. A test adds
// what its case needs through `environment`.
//
//   auto r = vantor::testsupport::RunVantor({"list", "--help"});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.out, expected);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor::testsupport {

using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessOptions {
  // Executable path; the built vantor by default.
  std::string Program = VANTOR_BINARY;
  // Arguments after the program name.
  std::vector<std::string> Args;
  // Changes to the clean environment: variables to set (a value) or remove (std::nullopt).
  // HOME given here replaces the fresh home; HOME removed here leaves the child without one.
  EnvironmentChanges Environment;
  // Working directory of the child; empty: a fresh temporary directory.
  std::string WorkingDirectory;
  // Text fed to standard input, which is then closed; none: standard input is /dev/null.
  std::optional<std::string> Input;
  // The child is killed (SIGKILL) when it runs longer.
  std::chrono::milliseconds Timeout{20000};
  // Called in the parent with the child's process id as soon as it runs (e.g. to signal it from
  // another thread later); the child is waited for after RunProcess returns from its loop.
  std::function<void(int pid)> Started;
  // The child's address-space limit (RLIMIT_AS) in bytes; 0: the test process's own.
  std::uint64_t AddressSpaceBytes = 0;
};

struct ProcessResult {
  std::string Out;  // everything written to standard output
  std::string Err;  // everything written to standard error
  int Status = -1;  // exit status; -1 when the child did not exit normally
  int Signal = 0;   // the signal that ended the child, or 0
  bool TimedOut = false;
  // The child's peak resident set size, from its resource usage. The kernel counts the image that
  // exec replaced too, a copy of the test process, so this is never below the size the test
  // process had when it started the child: keep the test small (ctest runs each test alone).
  long PeakRssKib = 0;
  std::string Failure;  // why the child could not be started, if it could not
};

// A fresh directory under the system's temporary directory, removed with everything in it (however
// deep) when this ends.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vantor-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The variables a child starts from: PATH and the locale variables of the test process.
std::map<std::string, std::string> CleanEnvironment();

// The clean environment with `changes` applied, as "NAME=value" entries.
std::vector<std::string> ChildEnvironment(const EnvironmentChanges& changes);

// The lines of a program's output, without their line breaks; a last line without one counts too.
std::vector<std::string> OutputLines(const std::string& text);

// Runs the program to completion.
ProcessResult RunProcess(const ProcessOptions& options);

// Shorthand: runs vantor with `args`, with the given variable changes, in `workingDirectory`.
ProcessResult RunVantor(std::vector<std::string> args, EnvironmentChanges environment = {},
                        std::string working_directory = "");

}  // namespace vantor::testsupport
