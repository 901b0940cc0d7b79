// The upload body: a multipart/form-data writer that produces the body while it is sent.
//
// The form holds field parts and file entries. A file entry is checked when it is added (opened,
// examined, its first bytes sniffed) and, for a regular file, closed again: the file is opened
// anew when its part is written, so the number of files is not bounded by the open-file limit.
// That second opening does not follow a link where the first did not, and must find the very
// file that was gathered (same device and inode, still regular): a file swapped for another, or
// for a link, fails the body with an error naming it before its part is sent.
//
// Files that cannot be read twice stay open from when they are added, their size is unknown, and
// their part holds every byte read until the end: pipes, FIFOs and devices named on the command
// line, and regular files of pseudo filesystems (procfs, sysfs and the like), whose size says
// nothing about their content. Each wait for such a file's bytes (a FIFO's writer included) is
// bounded by the stall limit of the seams.
//
// Every opening of the body (every attempt, every redirect that re-sends it) draws a fresh
// boundary of 60 hex digits from the system's secure random source and writes the parts in
// order: the fields, then the files, then the closing delimiter, with CR LF line ends.
//
// A regular file's part holds exactly the size recorded when it was added: bytes it gained since
// are not sent, and a file that has shrunk (or cannot be read) fails the body with an error
// naming it, so a cut-short part is never sent as complete. The body's length is therefore known
// up front whenever every file is regular.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/body.h"

namespace vantor::api {

struct FormField {
  std::string Name;
  std::string Value;
};

struct FileEntry {
  std::string Field;        // the form field name, "upload[]"
  std::string Path;         // as named or found by the walk
  std::string Name;         // the last element of the path
  std::int64_t Size = -1;   // at adding; -1 for a file that is not regular
  std::string ContentType;  // sniffed from the first bytes (regular files)
  // A regular file as gathered: opened again when its part is written, it must be this one.
  dev_t Device = 0;
  ino_t Inode = 0;
  bool ThroughLink = false;  // the path named a link when gathered: the reopening follows it
  // A file that is not regular, held open from adding until its part has been written.
  struct HeldFile;
  std::shared_ptr<HeldFile> Held;
};

// Why an entry could not be added, and which step failed: the client logs the first two
// ("failed to open", "failed to stat file"); a file that opens but cannot be read as one (a link
// to a directory) is only recorded. A file found in a tree that is not regular fails at kOpen.
struct AddFailure {
  enum class Step { kOpen, kStat, kRead };
  Step Step = Step::kOpen;
  vantor::Error Error;
};

class MultipartForm {
 public:
  void AddField(std::string name, std::string value);
  // Opens `path` (without blocking on a FIFO that has no writer), examines it and sniffs its
  // first bytes. With `regular_only` (a file found in a tree) anything but a regular file fails.
  std::expected<void, AddFailure> AddFile(std::string field, const std::string& path,
                                          bool regular_only = false);

  const std::vector<FormField>& fields() const { return fields_; }
  const std::vector<FileEntry>& files() const { return files_; }

  // Sum of the regular files' sizes, and whether every file is regular.
  std::int64_t KnownFileBytes() const;
  bool AllSizesKnown() const;

 private:
  std::vector<FormField> fields_;
  std::vector<FileEntry> files_;
};

// 60 lowercase hex digits from 30 bytes of the system's secure random source.
std::expected<std::string, vantor::Error> NewBoundary();

// The quoted form of a file name in a part header: double quotes, backslash escapes for the
// quote, the backslash, control and unprintable characters and invalid UTF-8.
std::string QuoteFileName(std::string_view name);

// What a file that is not regular is, for messages ("a FIFO"); empty for a regular file or a
// directory.
std::string_view SpecialKind(mode_t mode);

// The error of a file in a tree that is not regular: "open PATH: a FIFO inside a directory tree
// is not sent".
vantor::Error NotSentFromTree(const std::string& path, mode_t mode);

struct MultipartOptions {
  // Send the length up front when it is known; otherwise the body goes chunked.
  bool WithLength = true;
  // Bytes of file parts written so far over the total of all file parts; notifications follow
  // writes that added file bytes, at most every `interval`, plus one when the last file part is
  // complete (then done == total). While a file of unknown size is part of the body, total is
  // -1; the last notification then carries the bytes of all file parts as both values.
  http::Progress Progress;
  std::chrono::milliseconds Interval{10};
  // Where the boundary comes from; NewBoundary when empty.
  std::function<std::expected<std::string, vantor::Error>()> Boundary;
};

// The body source of `form`; its content type names the boundary of the body last opened.
http::BodySource MultipartSource(std::shared_ptr<const MultipartForm> form,
                                 MultipartOptions options);

// The body without file entries: "description=...&expire=..." style, keys in ascending order,
// each key and value escaped for a form with "+" for a blank.
std::string UrlEncodedFields(const std::vector<FormField>& fields);

}  // namespace vantor::api
