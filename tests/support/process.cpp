/*
 * Runs a program as a child process and collects its output, exit status and peak memory, with
 * helpers for temporary directories and a filtered environment. RunProcess ties them together: it
 * builds the argument and environment arrays, forks, moves data through three pipes in one poll
 * loop, and reaps the child last. A pipe end set to -1 marks a finished stream, and the loop runs
 * while one of the parent's ends is still open, unless the deadline passes or poll fails.
 */
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

extern char** environ;

namespace vantor::testsupport {
namespace {

// Both ends carry O_CLOEXEC, so execve closes the originals in the child and leaves just the dup2
// copies on 0, 1 and 2, which don't inherit the flag. Closing an end twice is harmless because the
// first close stores -1.
struct Pipe {
  int Fd[2] = {-1, -1};
  bool open() { return ::pipe2(Fd, O_CLOEXEC) == 0; }
  void close(int i) {
    if (Fd[i] >= 0) ::close(Fd[i]);
    Fd[i] = -1;
  }
  ~Pipe() {
    close(0);
    close(1);
  }
};

bool IsLocale(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_");
}

// Removes everything below an open directory, however deep: paths may grow past PATH_MAX, where
// removing by path fails. Closes `dirfd`.
void RemoveBelow(int dirfd) {
  DIR* handle = ::fdopendir(dirfd);
  if (handle == nullptr) {
    ::close(dirfd);
    return;
  }
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Flag 0 removes files and symbolic links but fails on a directory, which then goes on to the
    // descent below.
    if (::unlinkat(dirfd, entry->d_name, 0) == 0) continue;
    // O_NOFOLLOW keeps the descent inside the tree: a symbolic link is never entered.
    const int inner = ::openat(dirfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (inner >= 0) RemoveBelow(inner);
    ::unlinkat(dirfd, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(handle);
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp overwrites the six X characters in place, so pattern holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) RemoveBelow(fd);
  // RemoveBelow empties the directory but leaves the directory itself, which remove_all then
  // takes. The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::map<std::string, std::string> CleanEnvironment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    // Only the first '=' splits an entry, so a value may itself contain '='.
    if (name == "PATH" || IsLocale(name)) vars[std::string(name)] = entry.substr(eq + 1);
  }
  return vars;
}

std::vector<std::string> ChildEnvironment(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> vars = CleanEnvironment();
  for (const auto& [name, value] : changes) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

ProcessResult RunProcess(const ProcessOptions& options) {
  ProcessResult result;
  // The fresh home and working directory live until the child has ended.
  std::optional<TempDir> home, work;
  EnvironmentChanges changes = options.Environment;
  // A HOME mapped to nullopt also counts as contained, so a request to remove HOME creates no
  // directory.
  if (!changes.contains("HOME")) {
    home.emplace("vantor-home");
    changes["HOME"] = home->path().string();
  }
  std::string working_directory = options.WorkingDirectory;
  if (working_directory.empty()) {
    work.emplace("vantor-work");
    working_directory = work->path().string();
  }
  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> arg_store;
  arg_store.push_back(options.Program);
  arg_store.insert(arg_store.end(), options.Args.begin(), options.Args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in arg_store, which must not grow or change from here
  // until execve; env_store and envp are tied in the same way.
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = ChildEnvironment(changes);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    result.Failure = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  const char* dir = working_directory.c_str();
  const bool feed_input = options.Input.has_value();
  const struct rlimit address_space = {options.AddressSpaceBytes, options.AddressSpaceBytes};

  pid_t pid = ::fork();
  if (pid < 0) {
    result.Failure = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // The child leaves through _exit, which skips the exit handlers and stream buffers copied from
    // the test process. Status 126 means the setup failed, 127 that execve did.
    int input = in.Fd[0];
    if (!feed_input) input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out.Fd[1], 1) < 0 || ::dup2(err.Fd[1], 2) < 0) {
      ::_exit(126);
    }
    // A relative Program path is resolved by execve after this change of directory.
    if (::chdir(dir) != 0) ::_exit(126);
    if (address_space.rlim_cur > 0 && ::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  if (options.Started) options.Started(static_cast<int>(pid));
  // The parent must drop its copies of the write ends, or reading would never reach end of file
  // even after the child has exited.
  in.close(0);
  out.close(1);
  err.close(1);
  if (!feed_input) in.close(1);
  // A child that stops reading must not kill the test with SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  // Set only after the fork, since an ignored signal stays ignored across execve and the child
  // would inherit it.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  const std::string input = options.Input.value_or("");
  std::size_t written = 0;
  // With empty input there is nothing to write, so closing at once gives the child its end of
  // file.
  if (feed_input && input.empty()) in.close(1);
  const auto deadline = std::chrono::steady_clock::now() + options.Timeout;
  char buffer[65536];
  while (out.Fd[0] >= 0 || err.Fd[0] >= 0 || in.Fd[1] >= 0) {
    std::vector<pollfd> fds;
    if (out.Fd[0] >= 0) fds.push_back({out.Fd[0], POLLIN, 0});
    if (err.Fd[0] >= 0) fds.push_back({err.Fd[0], POLLIN, 0});
    if (in.Fd[1] >= 0) fds.push_back({in.Fd[1], POLLOUT, 0});
    // Recomputed each round, so interruptions and partial output don't extend the limit: with
    // 20000 ms allowed and 1500 ms gone, poll waits at most 18500 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.TimedOut = true;
      break;
    }
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& p : fds) {
      // POLLHUP and POLLERR pass this check too; the read or write below then meets the end of
      // file or error that closes the descriptor.
      if (p.revents == 0) continue;
      if (p.fd == in.Fd[1]) {
        ssize_t n = ::write(p.fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == input.size()) in.close(1);
        continue;
      }
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      std::string& sink = p.fd == out.Fd[0] ? result.Out : result.Err;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (p.fd == out.Fd[0])
          out.close(0);
        else
          err.close(0);
      }
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  rusage usage{};
  // wait4 both reaps the child and reports the resource usage of that child alone, not of others
  // run earlier.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.PeakRssKib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.Status = WEXITSTATUS(status);
    if (result.Status == 127) result.Failure = "could not execute " + options.Program;
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  return result;
}

ProcessResult RunVantor(std::vector<std::string> args, EnvironmentChanges environment,
                        std::string working_directory) {
  ProcessOptions options;
  options.Args = std::move(args);
  options.Environment = std::move(environment);
  options.WorkingDirectory = std::move(working_directory);
  return RunProcess(options);
}

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  // "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a", because start then equals the size
  // and the loop ends.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace vantor::testsupport
