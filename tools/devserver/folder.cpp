/*
 * Does all file work relative to one descriptor, which Open sets and locks; until then it is -1
 * and calls on plain names fail. New content goes through Create, which makes an unused name, and
 * reaches its final name by Rename; Write runs that whole path and removes the temporary file on
 * failure. Reading goes through OpenRegular, which checks the type on the opened descriptor
 * itself. The methods after Open are const and change only the disk.
 */
#include "folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace vantor::devserver {
namespace {

constexpr std::string_view kTemporaryPrefix = ".incoming-";

std::string randomSuffix() {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The generator is shared by all threads and is not thread-safe, so each draw happens under the
  // lock.
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::string s(12, 'x');
  for (char& c : s) c = kLetters[generator() % kLetters.size()];
  return s;
}

Error errnoError(std::string_view what, const std::string& name) {
  return Error(fmt::format("{} {}: {}", what, name, std::strerror(errno)));
}

}  // namespace

Folder::~Folder() {
  // Closing the descriptor also gives up the lock on the folder.
  if (fd_ >= 0) ::close(fd_);
}

Error Folder::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errnoError("cannot open the folder", path);
  // The lock belongs to this open of the folder, so a second Open of the same path is refused even
  // within one process. The old descriptor is replaced only once the new one is locked, so a
  // failed Open leaves the object as it was.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept because close may change errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return Error(fmt::format("another vantor-devserver is using the folder {}", path));
    }
    errno = err;
    return errnoError("cannot lock the folder", path);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return {};
}

std::expected<Folder::Temporary, Error> Folder::Create() const {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(kTemporaryPrefix) + randomSuffix();
    int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return Temporary{fd, name};
    // Only a taken name is worth another try; other errors would come back each time.
    if (errno != EEXIST) return std::unexpected(errnoError("cannot create", name));
  }
  return std::unexpected(Error("cannot create a temporary file: every name tried is taken"));
}

int Folder::OpenRegular(const std::string& name) const {
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // A folder or a FIFO opens without error here, so the type is checked afterwards; errno is set
  // after close, which could overwrite it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Opened without waiting (a FIFO would block); reads from here on wait as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, Error> Folder::Read(const std::string& name, size_t limit) const {
  int fd = OpenRegular(name);
  if (fd < 0) return std::unexpected(errnoError("cannot open", name));
  std::string content;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A file of exactly limit bytes passes: with limit 100, 100 bytes are kept and the next read
    // gives 0, while 101 bytes are refused.
    if (n <= 0 || content.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      if (n == 0) return content;
      return std::unexpected(n < 0 ? errnoError("cannot read", name)
                                   : Error(fmt::format("{} is too large", name)));
    }
    content.append(buffer.data(), static_cast<size_t>(n));
  }
}

Error Folder::Write(const std::string& name, std::string_view content) const {
  auto tmp = Create();
  if (!tmp) return tmp.error();
  bool ok = true;
  // A write may take only part of the data, so done moves on by what was taken; empty content
  // skips the loop and yields an empty file.
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = ::write(tmp->Fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  Error err = ok ? Error() : errnoError("cannot write", name);
  // Close can report a delayed write error, so it is checked before the rename lets the file
  // replace the old one.
  if (::close(tmp->Fd) != 0 && !err) err = errnoError("cannot write", name);
  if (!err) err = Rename(tmp->Name, name);
  if (err) Remove(tmp->Name);
  return err;
}

Error Folder::Rename(const std::string& from, const std::string& to) const {
  // A rename replaces whatever has the new name (a planted link too) and follows no link.
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return errnoError("cannot rename", from);
  return {};
}

bool Folder::IsRegular(const std::string& name) const {
  struct stat st {};
  return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void Folder::Remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

std::vector<std::string> Folder::Names() const {
  std::vector<std::string> names;
  // A fresh open has its own read position, so concurrent listings do not disturb each other, and
  // closedir leaves fd_ and its lock alone.
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure gives an empty list, which the caller cannot tell from an empty folder.
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

void Folder::RemoveTemporaries() const {
  for (const std::string& name : Names()) {
    if (IsTemporary(name)) Remove(name);
  }
}

bool Folder::IsTemporary(std::string_view name) { return name.starts_with(kTemporaryPrefix); }

}  // namespace vantor::devserver
