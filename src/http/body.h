// Request bodies produced while they are sent, and the one progress shape of a transfer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "base/error.h"

namespace vantor::http {

// Produces request body bytes into `buffer` (at most `size`); 0 means the end of the body.
using BodyReader =
    std::function<std::expected<std::size_t, vantor::Error>(char* buffer, std::size_t size)>;

// A request body produced while it is sent. `open` is called for every attempt (and for every
// redirect that re-sends the body) and must start the body from its beginning.
struct BodySource {
  std::function<std::expected<BodyReader, vantor::Error>()> Open;
  std::int64_t Length = -1;  // known length: sent with Content-Length; -1: chunked
  // When set: the Content-Type of the body last opened, asked after every open (a body that
  // names a fresh boundary each time). Such a body is never rewound within one request.
  std::function<std::string()> ContentType;
};

// A body held in memory; every open starts it again from its first byte.
BodySource MemorySource(std::string bytes);

// Progress of one direction of a transfer: bytes moved so far, and the whole (-1 when unknown).
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// The one throttle rule of both directions: a report when bytes moved since the last one and
// at least `interval` has passed since the last report (or since Start), plus one when the
// transfer is complete. A transfer that moves no byte gets no report.
class ProgressThrottle {
 public:
  ProgressThrottle() = default;
  ProgressThrottle(Progress progress, std::chrono::milliseconds interval)
      : progress_(std::move(progress)), interval_(interval) {}

  explicit operator bool() const { return static_cast<bool>(progress_); }
  // Begins the interval; also forgets earlier reports (a body sent again starts from 0).
  void Start(std::chrono::steady_clock::time_point now);
  void Update(std::int64_t done, std::int64_t total, bool complete,
              std::chrono::steady_clock::time_point now);

 private:
  Progress progress_;
  std::chrono::milliseconds interval_{0};
  std::chrono::steady_clock::time_point last_{};
  std::int64_t reported_ = 0;
};

}  // namespace vantor::http
