// Where an answer body goes while it is read: the mirror of BodySource.
//
// The request frame calls Begin when the final answer's head has arrived (again on every
// attempt, which starts the body afresh), Write for every piece of the decoded body, and End
// after the last one. By default a body is kept in memory (MemorySink). A download streams it
// into a TempFileSink instead: a new private file in the target directory, which becomes the
// final file only on Commit and disappears on Abandon, on destruction without a Commit, and when
// the process is ended by SIGINT or SIGTERM meanwhile. So no failure leaves a partial file, and
// no existing file is touched until the body is complete.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace vantor::client {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // The answer's head has arrived: start an empty body.
  virtual vantor::Error Begin() = 0;
  virtual vantor::Error Write(std::string_view bytes) = 0;
  // The body is complete.
  virtual vantor::Error End() = 0;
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
  // name the user knows the download by) rather than the temporary name.
  TempFileSink(std::string directory, std::string shown_as);
  ~TempFileSink() override;  // abandons an uncommitted file
  TempFileSink(const TempFileSink&) = delete;
  TempFileSink& operator=(const TempFileSink&) = delete;

  // Creates the file exclusively with mode 0600 (first attempt), or empties it (later ones).
  vantor::Error Begin() override;
  vantor::Error Write(std::string_view bytes) override;
  vantor::Error End() override;

  // Gives the complete file the usual mode (0666 less the umask) and renames it to `name`, a
  // path relative to the directory; an existing file of that name is replaced. The error is
  // the system's reason alone ("is a directory"), for the caller to word.
  vantor::Error Commit(const std::string& name);
  // Removes the file, if there is one; failures are ignored.
  void Abandon();

  // The temporary file's path; empty before the first Begin and after Commit or Abandon.
  const std::string& path() const { return path_; }

 private:
  vantor::Error Failure(std::string_view what, int number) const;

  std::string directory_;
  std::string shown_as_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace vantor::client
