// The progress bar: one line on standard error that shows how far a transfer has come.
//
// The bar holds a value from 0 to 100. It is drawn at once when it is made (empty), and again on
// updates at most every 65 ms, except that reaching 100 always draws: then the full bar is drawn
// once more without its time part and followed by a line break, and later updates only blank
// the line. A bar that never reaches 100 writes no line break, so what comes next on the terminal
// continues its line.
//
//   " 42% |█████████                 | (42/100, 7 it/s) [6s:8s]"
//
// The line is as wide as the terminal on standard output less one column (80 columns when there
// is none), and never wider: on a narrow terminal the cells go first, then the end of the text is
// cut, so that a redraw never wraps and scrolls the screen. The rate is the mean of the last ten
// samples, one taken at an update once more than half a second has passed since the previous
// one; the remaining time follows from it.
//
// When the size of a transfer is not known (a pipe), the bar counts bytes instead: it shows the
// bytes so far, their rate and the elapsed time, with empty cells, until it is completed.
//
//   "   ?% |                    | (52.4 MiB, 10.5 MiB/s) [5s]"
//
// Updates may come from any thread: the bar serialises them with its own lock. The clock, the
// terminal width and the stream come from ProgressSeams, so tests render frames exactly.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::views {

struct ProgressSeams {
  // Monotonic time, for elapsed time, rates and the redraw throttle.
  std::function<std::chrono::steady_clock::time_point()> Now;
  // Column count of the terminal on standard output; 80 when there is none.
  std::function<int()> Columns;
  // Where the bar is drawn (standard error). Never null.
  std::ostream* Err = nullptr;
};

// The column count of the terminal on standard output, or 80 when standard output is no terminal
// or its size cannot be read.
int StdoutColumns();

// steady_clock, StdoutColumns and std::cerr.
ProgressSeams RealProgressSeams();

// The record that every bar made without explicit seams copies.
const ProgressSeams& CurrentProgressSeams();

// Replaces the process-wide progress seams for its lifetime (tests only; not thread-safe).
class ScopedProgressSeams {
 public:
  explicit ScopedProgressSeams(ProgressSeams seams);
  ~ScopedProgressSeams();
  ScopedProgressSeams(const ScopedProgressSeams&) = delete;
  ScopedProgressSeams& operator=(const ScopedProgressSeams&) = delete;

 private:
  ProgressSeams saved_;
};

class ProgressBar {
 public:
  static constexpr std::int64_t kMax = 100;

  // Draws the empty bar at once; with `count_bytes`, for a transfer of unknown size, it shows
  // bytes from the start (as after SetBytes(0)).
  ProgressBar();
  explicit ProgressBar(ProgressSeams seams, bool count_bytes = false);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Sets the value, held to 0..100. Fails when the bar cannot be written to its stream.
  Error Set(std::int64_t value);
  // Adds to the value; an increase applies only up to 100.
  Error Add(std::int64_t step = 1);
  // For a transfer of unknown size: `bytes` have moved so far. `complete` ends the bar as
  // reaching 100 does (full cells, the byte count and the mean rate, a line break).
  Error SetBytes(std::int64_t bytes, bool complete = false);

  std::int64_t value() const;
  bool finished() const;

 private:
  using Clock = std::chrono::steady_clock;

  Error Update(std::int64_t value);  // with mutex_ held
  // Draws the current state: the completed line when finished_, else at most every 65 ms.
  Error Redraw(Clock::time_point now);
  std::int64_t Counted() const;  // what the rate counts: the value, or the bytes
  void Sample(Clock::time_point now);
  double Rate(Clock::time_point now) const;
  std::string Line(Clock::time_point now) const;
  std::string BytesLine(Clock::time_point now) const;
  std::size_t Limit() const;  // the widest a line may be
  // Draws `line` (after blanking the one before, unless it is the first) and `after`.
  Error Draw(const std::string& line, bool blank_first, std::string_view after);
  // Writes `text` and flushes; an error when the stream failed.
  Error Write(const std::string& text);
  std::string Blanking() const;

  mutable std::mutex mutex_;
  ProgressSeams seams_;
  Clock::time_point created_;
  Clock::time_point last_drawn_;
  std::int64_t value_ = 0;
  std::int64_t bytes_ = -1;  // -1 until SetBytes: the bar shows the value
  bool finished_ = false;
  std::size_t widest_ = 0;  // columns of the widest line drawn so far
  // Rate samples (value per second), the last ten kept.
  std::array<double, 10> samples_{};
  std::size_t sample_count_ = 0;
  std::size_t sample_next_ = 0;
  Clock::time_point last_sample_;
  std::int64_t value_at_last_sample_ = 0;
};

// A bar that was drawn and not completed leaves the cursor at the end of its line. Ends that
// line on `err` when the last bar drawn there left it so, so that what is written next (an
// error line) starts a line of its own; does nothing otherwise.
void EndOpenProgressLine(std::ostream& err);

}  // namespace vantor::views
