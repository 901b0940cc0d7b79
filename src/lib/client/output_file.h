// The file an answer body is streamed into.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vantor::client {

class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the missing directories above the file (0755 before the umask), then creates or
  // truncates the file (0666 before the umask).
  vantor::Error Open();
  bool IsOpen() const { return fd_ >= 0; }
  vantor::Error Write(std::string_view bytes);
  // Closes the file if it is open; a failing close is an error (the data may not have landed).
  vantor::Error Close();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace vantor::client
