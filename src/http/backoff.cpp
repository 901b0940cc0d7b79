#include "http/backoff.h"

#include <algorithm>
#include <cmath>

namespace vantor::http {

std::chrono::nanoseconds Backoff(std::int64_t retry,
                                 const std::function<std::int64_t(std::int64_t)>& random_below) {
  const double min_ns = 1e9 * static_cast<double>(kBackoffMin.count());
  const double max_ns = 1e9 * static_cast<double>(kBackoffMax.count());
  // 2^n overflows double only far beyond the cap; clamp the exponent so the pow stays finite.
  const double exponent = static_cast<double>(std::clamp<std::int64_t>(retry, 0, 62));
  const double ceiling = std::min(max_ns, min_ns * std::pow(2.0, exponent));
  const auto half = static_cast<std::int64_t>(ceiling / 2);
  const std::int64_t jitter = half > 0 ? random_below(half) : 0;
  return std::chrono::nanoseconds(half + jitter);
}

}  // namespace vantor::http
