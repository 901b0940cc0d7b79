// The server's folder, reached only through its descriptor and by plain names in it: no name
// is ever opened through a link, a file read or served must be a regular file, and every file
// is first made under a fresh temporary name (exclusively, so a planted name is never used) and
// then renamed into place. One server at a time holds a folder (an exclusive lock on it), so the
// temporary files in it are its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantor::devserver {

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens and locks the folder at `path`. Refused when another server holds it.
  Error Open(const std::string& path);
  bool open() const { return fd_ >= 0; }

  // A new empty file under a fresh temporary name, open for writing; the caller closes it.
  struct Temporary {
    int Fd = -1;
    std::string Name;
  };
  std::expected<Temporary, Error> Create() const;

  // Opens a regular file for reading; a link, a folder or a FIFO is refused (ELOOP, EISDIR,
  // EINVAL in errno) and nothing but opening and checking it happens.
  int OpenRegular(const std::string& name) const;
  // Reads a regular file whole, up to `limit` bytes (a larger one is refused).
  std::expected<std::string, Error> Read(const std::string& name, size_t limit) const;
  // Writes a whole file: under a temporary name first, then renamed to `name`.
  Error Write(const std::string& name, std::string_view content) const;
  Error Rename(const std::string& from, const std::string& to) const;
  // True when `name` is a regular file (not through a link).
  bool IsRegular(const std::string& name) const;
  void Remove(const std::string& name) const;
  std::vector<std::string> Names() const;

  // Removes every temporary file in the folder: what a server that was killed left behind, or, at
  // a hurried stop, what this one was still writing.
  void RemoveTemporaries() const;

  static bool IsTemporary(std::string_view name);

 private:
  int fd_ = -1;
};

}  // namespace vantor::devserver
