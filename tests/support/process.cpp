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

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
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
    if (::unlinkat(dirfd, entry->d_name, 0) == 0) continue;
    const int inner = ::openat(dirfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (inner >= 0) RemoveBelow(inner);
    ::unlinkat(dirfd, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(handle);
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) RemoveBelow(fd);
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
  EnvironmentChanges changes = options.environment;
  if (!changes.contains("HOME")) {
    home.emplace("vantor-home");
    changes["HOME"] = home->path().string();
  }
  std::string workingDirectory = options.workingDirectory;
  if (workingDirectory.empty()) {
    work.emplace("vantor-work");
    workingDirectory = work->path().string();
  }
  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argStore;
  argStore.push_back(options.program);
  argStore.insert(argStore.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = ChildEnvironment(changes);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    result.failure = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  const char* dir = workingDirectory.c_str();
  const bool feedInput = options.input.has_value();
  const struct rlimit addressSpace = {options.addressSpaceBytes, options.addressSpaceBytes};

  pid_t pid = ::fork();
  if (pid < 0) {
    result.failure = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    int input = in.fd[0];
    if (!feedInput) input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out.fd[1], 1) < 0 || ::dup2(err.fd[1], 2) < 0) {
      ::_exit(126);
    }
    if (::chdir(dir) != 0) ::_exit(126);
    if (addressSpace.rlim_cur > 0 && ::setrlimit(RLIMIT_AS, &addressSpace) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  if (options.started) options.started(static_cast<int>(pid));
  in.close(0);
  out.close(1);
  err.close(1);
  if (!feedInput) in.close(1);
  // A child that stops reading must not kill the test with SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  const std::string input = options.input.value_or("");
  std::size_t written = 0;
  if (feedInput && input.empty()) in.close(1);
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buffer[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    std::vector<pollfd> fds;
    if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
    if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
    if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in.fd[1]) {
        ssize_t n = ::write(p.fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == input.size()) in.close(1);
        continue;
      }
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      std::string& sink = p.fd == out.fd[0] ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (p.fd == out.fd[0])
          out.close(0);
        else
          err.close(0);
      }
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peakRssKib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
    if (result.status == 127) result.failure = "could not execute " + options.program;
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

ProcessResult RunVantor(std::vector<std::string> args, EnvironmentChanges environment,
                        std::string workingDirectory) {
  ProcessOptions options;
  options.args = std::move(args);
  options.environment = std::move(environment);
  options.workingDirectory = std::move(workingDirectory);
  return RunProcess(options);
}

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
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
