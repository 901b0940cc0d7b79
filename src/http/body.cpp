/*
 * Serves an in-memory body through repeatable readers and limits how often transfer progress is
 * reported. The reader and the throttle share no state; the caller passes in the clock, and calls
 * Start before each sending so that counting begins at zero.
 */
#include "http/body.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace vantor::http {

BodySource MemorySource(std::string bytes) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  BodySource source;
  source.Length = static_cast<std::int64_t>(data->size());
  source.Open = [data]() -> std::expected<BodyReader, vantor::Error> {
    // Each open gets its own offset over the shared bytes, so a retry starts at the first byte and
    // a reader can outlive the BodySource.
    auto offset = std::make_shared<std::size_t>(0);
    return BodyReader(
        [data, offset](char* buffer,
                       std::size_t size) -> std::expected<std::size_t, vantor::Error> {
          const std::size_t n = std::min(size, data->size() - *offset);
          std::memcpy(buffer, data->data() + *offset, n);
          *offset += n;
          return n;
        });
  };
  return source;
}

void ProgressThrottle::Start(std::chrono::steady_clock::time_point now) {
  last_ = now;
  reported_ = 0;
}

void ProgressThrottle::Update(std::int64_t done, std::int64_t total, bool complete,
                              std::chrono::steady_clock::time_point now) {
  // Checked before completion, so a final call whose bytes were already reported does not report
  // them twice.
  if (!progress_ || done <= reported_) return;
  if (!complete && now - last_ < interval_) return;
  last_ = now;
  reported_ = done;
  progress_(done, total);
}

}  // namespace vantor::http
