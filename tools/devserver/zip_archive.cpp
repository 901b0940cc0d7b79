/*
 * Packs files from a folder into a zip archive, streamed to a file descriptor, and separately
 * turns sent names into distinct entry names. WriteZip sets up the libarchive writer and passes it
 * to addMember for one member after another; the first error ends the run, leaving whatever was
 * already written in the destination. MemberNames doesn't touch the archive: its results have to
 * be in the members before WriteZip is called, since names are written there as given.
 */
#include "zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vantor::devserver {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFreer {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error archiveError(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return Error(fmt::format("{}: {}", what, text != nullptr ? text : "unknown archive error"));
}

Error addMember(archive* a, const Folder& folder, const ArchiveMember& member,
                const std::atomic<bool>& stop) {
  Fd in(folder.OpenRegular(member.File));
  if (in.get() < 0) return Error(fmt::format("open {}: {}", member.File, std::strerror(errno)));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    return Error(fmt::format("stat {}: {}", member.File, std::strerror(errno)));
  }
  std::unique_ptr<archive_entry, EntryFreer> entry(archive_entry_new());
  archive_entry_set_pathname_utf8(entry.get(), member.Name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  // Entries get a fixed mode; the source file's own permissions are not carried over.
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), st.st_size);
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, 0);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
    return archiveError(a, "zip header of " + member.Name);
  }
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    // Checked before each read of at most 64 KiB, so a stop request also interrupts a large file
    // midway.
    if (stop) return Error("the server is stopping");
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(fmt::format("read {}: {}", member.File, std::strerror(errno)));
    if (n == 0) break;
    if (archive_write_data(a, buffer.data(), static_cast<size_t>(n)) < 0) {
      return archiveError(a, "zip data of " + member.Name);
    }
  }
  if (archive_write_finish_entry(a) != ARCHIVE_OK) {
    return archiveError(a, "zip entry " + member.Name);
  }
  return {};
}

}  // namespace

Error WriteZip(const Folder& folder, int destination, const std::vector<ArchiveMember>& members,
               const std::atomic<bool>& stop) {
  // Owns the descriptor from here on, so early returns close it too. Declared before the archive
  // so that it is destroyed after it: freeing an unfinished archive may still write to the
  // descriptor.
  Fd out(destination);
  std::unique_ptr<archive, ArchiveCloser> a(archive_write_new());
  if (!a) return Error("zip: out of memory");
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK) return archiveError(a.get(), "zip");
  if (archive_write_open_fd(a.get(), out.get()) != ARCHIVE_OK) return archiveError(a.get(), "zip");
  for (const ArchiveMember& member : members) {
    if (Error err = addMember(a.get(), folder, member, stop)) return err;
  }
  // Closing writes the zip's central directory, so it can fail even when every member succeeded;
  // left to the deleter, that error would be lost.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return archiveError(a.get(), "zip close");
  return {};
}

std::string MemberNames::Add(std::string_view sent) {
  size_t cut = sent.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? sent : sent.substr(cut + 1));
  // NULs go before the checks below, so ".." with a NUL inside is still caught, and c_str() later
  // can't cut the name short.
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
  if (name.empty() || name == "." || name == "..") name = "file";
  std::string candidate = name;
  if (taken_.contains(candidate)) {
    size_t dot = name.rfind('.');
    // Without an extension, or with only a leading dot, the number goes at the end: ".env" becomes
    // ".env-2", while "a.txt" becomes "a-2.txt".
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    // Numbers already tried for this name are not tried again; a number only goes on being
    // skipped while a name sent as it stands holds it.
    int& n = next_.try_emplace(name, 2).first->second;
    do {
      candidate = fmt::format("{}-{}{}", name.substr(0, dot), n++, name.substr(dot));
    } while (taken_.contains(candidate));
  }
  taken_.insert(candidate);
  names_.push_back(candidate);
  return candidate;
}

}  // namespace vantor::devserver
