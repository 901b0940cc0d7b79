#include "http/sink.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ascii.h"

namespace vantor::http {
namespace {

std::string SystemError(int number) { return text::LowerFirst(std::strerror(number)); }

// --- Removal of a named temporary file when the process is ended by a signal -----------------
//
// The handler may only use async-signal-safe calls: it unlinks the one registered path, puts
// the signal's default action back and raises the signal again, so the process still dies of it
// and its parent sees why. It covers every signal whose default action ends the process and that
// can be caught (SIGKILL cannot: only a nameless file survives that clean). One download runs
// per process, so one slot is enough. A signal the user chose to ignore stays ignored.

constexpr int kMaxSignal = 65;

char g_path[4096];
volatile std::sig_atomic_t g_armed = 0;
struct sigaction g_saved[kMaxSignal];
bool g_installed[kMaxSignal] = {};
struct sigaction g_saved_xfsz;
bool g_xfsz_changed = false;

// The signals that end a process by default (SIGXFSZ aside: see Guard), SIGKILL and SIGSTOP
// aside since they cannot be caught.
std::vector<int> EndingSignals() {
  std::vector<int> numbers = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int number = SIGRTMIN; number <= SIGRTMAX && number < kMaxSignal; ++number)
    numbers.push_back(number);
  return numbers;
}

extern "C" void RemoveTempFileAndDie(int number) {
  const int saved_errno = errno;
  if (g_armed) ::unlink(g_path);
  ::signal(number, SIG_DFL);
  ::raise(number);  // delivered when the handler returns: the signal is blocked until then
  errno = saved_errno;
}

// While a download writes its file. A file-size limit would otherwise kill the process at the
// write that crosses it; ignored, the write fails with EFBIG and the download cleans up. With a
// `path`, the file of that name is removed by any ending signal.
void Guard(const std::string& path) {
  if (!g_xfsz_changed) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    g_xfsz_changed = ::sigaction(SIGXFSZ, &ignore, &g_saved_xfsz) == 0;
  }
  if (path.empty() || path.size() >= sizeof g_path) return;
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_armed = 1;
  struct sigaction action {};
  action.sa_handler = RemoveTempFileAndDie;
  sigfillset(&action.sa_mask);
  for (const int number : EndingSignals()) {
    if (g_installed[number]) continue;
    struct sigaction old {};
    ::sigaction(number, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    if (::sigaction(number, &action, &g_saved[number]) == 0) g_installed[number] = true;
  }
}

// The name is gone (linked away, renamed or removed): the handlers are not needed any more.
void Release() {
  g_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (int number = 0; number < kMaxSignal; ++number) {
    if (g_installed[number]) ::sigaction(number, &g_saved[number], nullptr);
    g_installed[number] = false;
  }
}

void Unguard() {
  Release();
  if (g_xfsz_changed) ::sigaction(SIGXFSZ, &g_saved_xfsz, nullptr);
  g_xfsz_changed = false;
}

// A hidden name in `directory` that is free now: ".vantor-" and six random letters or digits.
std::string HiddenName(const std::string& directory) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string name = directory + "/.vantor-";
  for (const unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
  return name;
}

// Gives the nameless file open as `fd` the name `target`; an errno value on failure (EEXIST
// when the name is taken).
int LinkNameless(int fd, const std::string& target) {
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int number = errno;
  if (number != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return number;
  // Without /proc: by the descriptor itself (which needs the privilege to do so).
  if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

mode_t CurrentUmask() {
  // There is no call that only reads the mask; nothing else in the process creates files while
  // a download finishes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

vantor::Error MemorySink::Begin() {
  bytes_.clear();
  return {};
}

vantor::Error MemorySink::Write(std::string_view bytes) {
  bytes_.append(bytes);
  return {};
}

TempFileSink::TempFileSink(std::string directory, std::string shown_as, bool anonymous)
    : directory_(std::move(directory)), shown_as_(std::move(shown_as)), anonymous_(anonymous) {}

TempFileSink::~TempFileSink() { Abandon(); }

vantor::Error TempFileSink::Failure(std::string_view what, int number) const {
  return vantor::Error(fmt::format("{} {}: {}", what, shown_as_, SystemError(number)));
}

vantor::Error TempFileSink::Begin() {
  // A later attempt starts in a new file: the old one may already be closed.
  Abandon();
  written_ = 0;
  if (anonymous_) {
    // A file without a name, mode 0600, that vanishes with the process whatever ends it.
    fd_ = ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      Guard("");
      return {};
    }
    // Not on this filesystem (EOPNOTSUPP, EISDIR on old kernels): a named file then.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Failure("open", errno);
  }
  std::string name = directory_ + "/.vantor-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // Created with O_EXCL and mode 0600: a new file of our own, never one that was there.
  fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) return Failure("open", errno);
  path_ = buffer.data();
  Guard(path_);
  return {};
}

vantor::Error TempFileSink::Continue(std::int64_t offset) {
  if (fd_ < 0 || offset != written_) {
    return vantor::Error(fmt::format("write {}: the body cannot go on at byte {}, {} are kept",
                                     shown_as_, offset, written_));
  }
  return {};
}

vantor::Error TempFileSink::Write(std::string_view bytes) {
  if (fd_ < 0) return Failure("write", EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("write", errno);
    }
    written_ += n;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

vantor::Error TempFileSink::End() {
  if (fd_ < 0) return {};
  // Complete: from now on it may have the mode it will keep under its final name.
  const int mode_rc = ::fchmod(fd_, 0666 & ~CurrentUmask());
  const int mode_errno = errno;
  if (path_.empty()) {
    // A nameless file stays open: closing it would be the end of it.
    if (mode_rc != 0) return Failure("chmod", mode_errno);
    return {};
  }
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return Failure("close", errno);
  if (mode_rc != 0) return Failure("chmod", mode_errno);
  return {};
}

vantor::Error TempFileSink::Commit(const std::string& name) {
  if (!holding()) return vantor::Error(SystemError(ENOENT));
  if (auto err = End()) return err;
  // An empty name must fail like a missing one, not name the directory itself.
  if (name.empty()) return vantor::Error(SystemError(ENOENT));
  if (auto err = Link(directory_ + "/" + name)) return err;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  Unguard();
  return {};
}

// Puts the complete file at `target`, replacing a file of that name in one step.
vantor::Error TempFileSink::Link(const std::string& target) {
  if (path_.empty()) {
    const int number = LinkNameless(fd_, target);
    if (number == 0) return {};
    if (number != EEXIST) return vantor::Error(SystemError(number));
    // The name is taken: a hidden name first, renamed over the old file (which a link cannot
    // replace). For that moment the file has a name, and the signals remove it.
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      const std::string hidden = HiddenName(directory_);
      const int failed = LinkNameless(fd_, hidden);
      if (failed == 0) {
        path_ = hidden;
        Guard(path_);
      } else if (failed != EEXIST) {
        return vantor::Error(SystemError(failed));
      }
    }
    if (path_.empty()) return vantor::Error(SystemError(EEXIST));
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) return vantor::Error(SystemError(errno));
  return {};
}

void TempFileSink::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  written_ = 0;
  if (path_.empty()) {
    Unguard();
    return;
  }
  ::unlink(path_.c_str());
  path_.clear();
  Unguard();
}

}  // namespace vantor::http
