#include "lib/client/sink.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "text/ascii.h"

namespace vantor::client {
namespace {

std::string SystemError(int number) { return text::LowerFirst(std::strerror(number)); }

// --- Removal of the temporary file when the process is ended by a signal -----------------------
//
// The handler may only use async-signal-safe calls: it unlinks the one registered path, puts
// the signal's default action back and raises the signal again, so the process still dies of it
// and its parent sees why. One download runs per process, so one slot is enough.

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM};
constexpr std::size_t kSignalCount = std::size(kCleanupSignals);

char g_path[4096];
volatile std::sig_atomic_t g_armed = 0;
struct sigaction g_saved[kSignalCount];
bool g_installed[kSignalCount] = {};
struct sigaction g_saved_xfsz;
bool g_xfsz_changed = false;

extern "C" void RemoveTempFileAndDie(int number) {
  const int saved_errno = errno;
  if (g_armed) ::unlink(g_path);
  ::signal(number, SIG_DFL);
  ::raise(number);  // delivered when the handler returns: the signal is blocked until then
  errno = saved_errno;
}

void Arm(const std::string& path) {
  if (path.size() >= sizeof g_path) return;
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_armed = 1;
  struct sigaction action {};
  action.sa_handler = RemoveTempFileAndDie;
  sigemptyset(&action.sa_mask);
  for (const int number : kCleanupSignals) sigaddset(&action.sa_mask, number);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) continue;
    struct sigaction old {};
    ::sigaction(kCleanupSignals[i], nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // a signal the user chose to ignore stays ignored
    if (::sigaction(kCleanupSignals[i], &action, &g_saved[i]) == 0) g_installed[i] = true;
  }
  // A file-size limit would otherwise kill the process at the write that crosses it, before the
  // file can be removed; ignored, the write fails with EFBIG and the download cleans up.
  if (!g_xfsz_changed) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    g_xfsz_changed = ::sigaction(SIGXFSZ, &ignore, &g_saved_xfsz) == 0;
  }
}

void Disarm() {
  g_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) ::sigaction(kCleanupSignals[i], &g_saved[i], nullptr);
    g_installed[i] = false;
  }
  if (g_xfsz_changed) ::sigaction(SIGXFSZ, &g_saved_xfsz, nullptr);
  g_xfsz_changed = false;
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

TempFileSink::TempFileSink(std::string directory, std::string shown_as)
    : directory_(std::move(directory)), shown_as_(std::move(shown_as)) {}

TempFileSink::~TempFileSink() { Abandon(); }

vantor::Error TempFileSink::Failure(std::string_view what, int number) const {
  return vantor::Error(fmt::format("{} {}: {}", what, shown_as_, SystemError(number)));
}

vantor::Error TempFileSink::Begin() {
  // A later attempt starts in a new file: the old one may already be closed.
  Abandon();
  std::string name = directory_ + "/.vantor-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // Created with O_EXCL and mode 0600: a new file of our own, never one that was there.
  fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) return Failure("open", errno);
  path_ = buffer.data();
  Arm(path_);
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
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

vantor::Error TempFileSink::End() {
  if (fd_ < 0) return {};
  // Complete: from now on it may have the mode it will keep under its final name.
  const int mode_rc = ::fchmod(fd_, 0666 & ~CurrentUmask());
  const int mode_errno = errno;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return Failure("close", errno);
  if (mode_rc != 0) return Failure("chmod", mode_errno);
  return {};
}

vantor::Error TempFileSink::Commit(const std::string& name) {
  if (path_.empty()) return vantor::Error(SystemError(ENOENT));
  if (auto err = End()) return err;
  const std::string target = directory_ + "/" + name;
  // An empty name must fail like a missing one, not name the directory itself.
  if (name.empty() || ::rename(path_.c_str(), target.c_str()) != 0) {
    const int number = name.empty() ? ENOENT : errno;
    return vantor::Error(SystemError(number));
  }
  path_.clear();
  Disarm();
  return {};
}

void TempFileSink::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
  Disarm();
}

}  // namespace vantor::client
