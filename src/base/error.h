// Error: the outcome of an operation that can fail.
//
// An Error is either empty (success) or carries the message text of the failure, made where the
// failure arose and passed up unchanged. Operations that also produce a value return
// std::expected<T, Error>. Only the command layer prints an error and sets the exit status.
#pragma once

#include <string>
#include <utility>

namespace vantor {

class Error {
 public:
  // Success.
  Error() = default;
  // A failure with the given message (which may be empty: "failed, nothing to say").
  explicit Error(std::string message) : message_(std::move(message)), failed_(true) {}

  // True when this is a failure, so that `if (err) return err;` reads naturally.
  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }

  const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  bool failed_ = false;
};

}  // namespace vantor
