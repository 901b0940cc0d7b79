// Back-off between attempts: jittered exponential growth from 1 second up to 5 seconds.
//
// For retry number n (n >= 1) the ceiling is min(5 s, 1 s * 2^n); the wait is half the ceiling
// (truncated to whole nanoseconds) plus a uniform random number of nanoseconds below that half.
// So the first retry waits 1-2 s, the second 2-4 s, every later one 2.5-5 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vantor::http {

inline constexpr std::chrono::seconds kBackoffMin{1};
inline constexpr std::chrono::seconds kBackoffMax{5};

// The wait before retry number `retry`. `random_below(bound)` must return a uniform whole number
// in [0, bound); the function itself has no other input, so tests can pin the jitter.
std::chrono::nanoseconds Backoff(std::int64_t retry,
                                 const std::function<std::int64_t(std::int64_t)>& random_below);

}  // namespace vantor::http
