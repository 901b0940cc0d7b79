// Seams of the HTTP client: everything it takes from the outside world at run time.
//
// Sleeping between attempts, the random source of the back-off jitter, the clocks, the
// environment (proxy variables) and the stream that debug output and log lines go to are read
// through one Seams record. Each request copies the process-wide record when it is set up, so a
// test swaps in an instant sleep or a fixed clock with a ScopedSeams and every request made while
// it lives uses them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vantor::http {

// The ceiling of an answer body held in memory: 1 GiB, far above any listing a server sends, and
// low enough that the body and its decoded records fit in an ordinary machine.
inline constexpr std::size_t kBodyLimit = std::size_t{1} << 30;

struct Seams {
  // Blocks the caller for the given span (the back-off wait).
  std::function<void(std::chrono::nanoseconds)> Sleep;
  // A uniformly drawn whole number in [0, bound); bound is at least 1.
  std::function<std::int64_t(std::int64_t bound)> RandomBelow;
  // Wall-clock time, for the date and time of log lines (written in the local zone).
  std::function<std::chrono::system_clock::time_point()> Now;
  // Monotonic time, for progress intervals and the overall time limit.
  std::function<std::chrono::steady_clock::time_point()> SteadyNow;
  // Environment lookup; nullopt when the variable is not set.
  std::function<std::optional<std::string>(const std::string& name)> LookupEnv;
  // Traffic dumps, diagnostic log lines, retry notices and traces. Never null.
  std::ostream* Out = nullptr;
  // The most bytes of one answer body held in memory (after decoding). Bodies saved to a file
  // have no such bound.
  std::size_t BodyLimit = kBodyLimit;
  // The time limit of one attempt's exchange held in memory, and the stall limit of a streamed
  // one (whole seconds there). Tests shorten it to see a stalled peer fail quickly.
  std::chrono::milliseconds StallLimit{std::chrono::seconds(120)};
};

// The real world: std::this_thread::sleep_for, a generator seeded once per process, the system
// clocks, the process environment (base/environment.h), std::cout and the body limit kBodyLimit.
// Tests that want a smaller limit set body_limit in the seams they install.
Seams RealSeams();

// The record that Setup copies into every new request.
const Seams& CurrentSeams();

// Replaces the process-wide seams for its lifetime (tests only; not thread-safe).
class ScopedSeams {
 public:
  explicit ScopedSeams(Seams seams);
  ~ScopedSeams();
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;

 private:
  Seams saved_;
};

// The client's diagnostic log: one line per event, beginning with the local date and the time
// to the microsecond, the level word and the client's tag, e.g.
//   2024/05/01 12:00:00.123456 DEBUG [vantor-http] redirect: GET http://host/next
// Debug lines appear only in debug mode; error lines always.
class Logger {
 public:
  Logger(const Seams* seams, bool debug) : seams_(seams), debug_(debug) {}
  void Debug(std::string_view message) const;
  void Error(std::string_view message) const;

 private:
  void Line(std::string_view level, std::string_view message) const;
  const Seams* seams_;
  bool debug_;
};

}  // namespace vantor::http
