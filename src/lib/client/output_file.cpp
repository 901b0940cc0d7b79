/*
 * Writes a stream of bytes to a file through POSIX calls, with errors that name the step and the
 * path. Open must succeed before Write; Close then reports a late failure, which the destructor
 * would drop silently.
 */
#include "lib/client/output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/ascii.h"

namespace vantor::client {
namespace {

std::string SystemError(int number) { return text::LowerFirst(std::strerror(number)); }

// Creates the missing directories above `path` with mode 0755 (before the umask).
vantor::Error MakeParents(const std::string& path) {
  // Starting at 1 skips the root slash: "/a/b/f" makes "/a" and "/a/b", and a bare "f" makes
  // nothing.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      return vantor::Error(fmt::format("mkdir {}: {}", dir, SystemError(errno)));
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      return vantor::Error(fmt::format("mkdir {}: {}", dir, SystemError(ENOTDIR)));
    }
  }
  return {};
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

vantor::Error OutputFile::Open() {
  if (auto err = MakeParents(path_)) return err;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return vantor::Error(fmt::format("open {}: {}", path_, SystemError(errno)));
  return {};
}

vantor::Error OutputFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered: if it takes 100 of 300, the loop goes on with the
    // other 200.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return vantor::Error(fmt::format("write {}: {}", path_, SystemError(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

vantor::Error OutputFile::Close() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  // Cleared even when close fails, so the destructor does not close the same number a second time.
  fd_ = -1;
  if (rc != 0) return vantor::Error(fmt::format("close {}: {}", path_, SystemError(errno)));
  return {};
}

}  // namespace vantor::client
