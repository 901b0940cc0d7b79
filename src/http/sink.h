// Where an answer body goes while it is read: the mirror of BodySource.
//
// The request frame calls Begin when the final answer's head has arrived (again on every
// attempt, which starts the body afresh), Write for every piece of the decoded body, and End
// after the last one. By default a body is kept in memory (MemorySink). A download streams it
// into a TempFileSink instead: a private file in the target directory, which becomes the final
// file only on Commit and disappears on Abandon and on destruction without a Commit. Where the
// filesystem can, the file has no name at all until Commit links it into place (O_TMPFILE), so
// that even SIGKILL leaves nothing; elsewhere it is a hidden file, removed also when the process
// is ended by any signal whose default action ends it. So no failure leaves a partial file, and
// no existing file is touched until the body is complete.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vantor::http {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // The answer's head has arrived: start an empty body.
  virtual vantor::Error Begin() = 0;
  virtual vantor::Error Write(std::string_view bytes) = 0;
  // The body is complete.
  virtual vantor::Error End() = 0;
  // Bytes of the body written since the last Begin; -1 for a sink that cannot go on with one.
  virtual std::int64_t Written() const { return -1; }
  // Instead of Begin: the answer carries the rest of the body begun earlier, after its first
  // `offset` bytes (a resumed download). An error when the sink does not hold exactly those.
  virtual vantor::Error Continue(std::int64_t offset) {
    return vantor::Error(fmt::format("cannot go on with a body at byte {}", offset));
  }
};

class MemorySink final : public BodySink {
 public:
  vantor::Error Begin() override;
  vantor::Error Write(std::string_view bytes) override;
  vantor::Error End() override { return {}; }
  const std::string& bytes() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class TempFileSink final : public BodySink {
 public:
  // A file made in `directory` on the first Begin. Error texts name the file `shown_as` (the
  // name the user knows the download by) rather than the temporary name. Without `anonymous`
  // the file always has a hidden name, as on a filesystem that cannot make nameless ones.
  TempFileSink(std::string directory, std::string shown_as, bool anonymous = true);
  ~TempFileSink() override;  // abandons an uncommitted file
  TempFileSink(const TempFileSink&) = delete;
  TempFileSink& operator=(const TempFileSink&) = delete;

  // Creates the file exclusively with mode 0600 (first attempt), or starts a new one (later ones).
  vantor::Error Begin() override;
  vantor::Error Write(std::string_view bytes) override;
  vantor::Error End() override;
  std::int64_t Written() const override { return written_; }
  // Appends from here on, if the file holds exactly `offset` bytes and is still open.
  vantor::Error Continue(std::int64_t offset) override;

  // Gives the complete file the usual mode (0666 less the umask) and renames it to `name`, a
  // path relative to the directory; an existing file of that name is replaced. The error is
  // the system's reason alone ("is a directory"), for the caller to word.
  vantor::Error Commit(const std::string& name);
  // Removes the file, if there is one; failures are ignored.
  void Abandon();

  // The temporary file's path; empty before the first Begin, after Commit or Abandon, and for a
  // nameless file.
  const std::string& path() const { return path_; }
  // A file is open or named (between Begin and Commit or Abandon).
  bool holding() const { return fd_ >= 0 || !path_.empty(); }

 private:
  vantor::Error Failure(std::string_view what, int number) const;
  vantor::Error Link(const std::string& target);

  std::string directory_;
  std::string shown_as_;
  bool anonymous_;
  std::string path_;
  int fd_ = -1;
  std::int64_t written_ = 0;
};

}  // namespace vantor::http
