#include "views/progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <numeric>

namespace vantor::views {
namespace {

using namespace std::chrono_literals;

constexpr auto kRedrawInterval = 65ms;
constexpr auto kSampleInterval = 500ms;
constexpr std::string_view kFullCell = "\u2588";

ProgressSeams& Current() {
  static ProgressSeams seams = RealProgressSeams();
  return seams;
}

// The stream on which the last bar drawn left its line open, or null. Only compared, never
// written through, except by EndOpenProgressLine with the same stream in hand.
std::atomic<const std::ostream*> open_line{nullptr};

double Seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// Whole seconds as hours, minutes and seconds, leading zero units left out: 0s, 1m5s, 2h0m3s.
std::string TimeText(std::int64_t seconds) {
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::int64_t rest = seconds % 60;
  if (hours > 0) return fmt::format("{}h{}m{}s", hours, minutes, rest);
  if (minutes > 0) return fmt::format("{}m{}s", minutes, rest);
  return fmt::format("{}s", rest);
}

// A rate rounded to a whole number as "%.0f" rounds it (halves to even), written as an integer:
// the bar is drawn during every transfer, and integer formatting keeps the floating-point
// formatter's code out of the pages a download touches.
std::string Whole(double value) {
  return fmt::format("{}", static_cast<std::int64_t>(std::nearbyint(std::min(value, 9e18))));
}

std::string RateText(double per_second) {
  if (per_second > 1) return Whole(per_second) + " it/s";
  if (60 * per_second > 1) return Whole(60 * per_second) + " it/min";
  return Whole(3600 * per_second) + " it/hr";
}

// Bytes in binary units with one decimal: 512 B, 1.5 KiB, 52.4 MiB (integers only, as above).
std::string ByteText(double bytes) {
  static constexpr std::array<std::string_view, 6> kUnits = {"KiB", "MiB", "GiB",
                                                             "TiB", "PiB", "EiB"};
  bytes = std::max(bytes, 0.0);
  if (bytes < 1024) return Whole(bytes) + " B";
  std::size_t unit = 0;
  bytes /= 1024;
  while (bytes >= 1023.95 && unit + 1 < kUnits.size()) {  // 1023.95 would show as 1024.0
    bytes /= 1024;
    ++unit;
  }
  const auto tenths = static_cast<std::int64_t>(std::nearbyint(std::min(bytes * 10, 9e18)));
  return fmt::format("{}.{} {}", tenths / 10, tenths % 10, kUnits[unit]);
}

// Columns of a line of ASCII text and full cells (three bytes, one column); "\r" takes none.
std::size_t Columns(std::string_view line) {
  std::size_t columns = 0;
  for (const char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\r') ++columns;
  }
  return columns;
}

// "\r" and the parts of a line, `cells` cells between them of which `full` are full; cut to
// `limit` columns when even without cells it would be wider.
std::string Fit(std::string_view head, std::int64_t cells, std::int64_t full, std::string_view tail,
                std::size_t limit) {
  std::string line = "\r";
  line += head;
  for (std::int64_t i = 0; i < full; ++i) line += kFullCell;
  line.append(static_cast<std::size_t>(std::max<std::int64_t>(0, cells - full)), ' ');
  line += tail;
  // Without cells the line is ASCII: a byte is a column.
  if (cells <= 0 && line.size() > limit + 1) line.resize(limit + 1);
  return line;
}

}  // namespace

int StdoutColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

ProgressSeams RealProgressSeams() {
  ProgressSeams seams;
  seams.Now = [] { return std::chrono::steady_clock::now(); };
  seams.Columns = StdoutColumns;
  seams.Err = &std::cerr;
  return seams;
}

const ProgressSeams& CurrentProgressSeams() { return Current(); }

ScopedProgressSeams::ScopedProgressSeams(ProgressSeams seams) : saved_(Current()) {
  Current() = std::move(seams);
  open_line = nullptr;
}
ScopedProgressSeams::~ScopedProgressSeams() {
  Current() = std::move(saved_);
  open_line = nullptr;
}

void EndOpenProgressLine(std::ostream& err) {
  if (open_line.exchange(nullptr) != &err) return;
  err << '\n';
  err.flush();
}

ProgressBar::ProgressBar() : ProgressBar(CurrentProgressSeams()) {}

ProgressBar::ProgressBar(ProgressSeams seams, bool count_bytes) : seams_(std::move(seams)) {
  std::lock_guard lock(mutex_);
  if (count_bytes) bytes_ = 0;
  created_ = seams_.Now();
  last_drawn_ = created_;
  last_sample_ = created_;
  (void)Draw(count_bytes ? BytesLine(created_) : Line(created_), false, "");
}

Error ProgressBar::Set(std::int64_t value) {
  std::lock_guard lock(mutex_);
  return Update(std::clamp<std::int64_t>(value, 0, kMax));
}

Error ProgressBar::Add(std::int64_t step) {
  std::lock_guard lock(mutex_);
  if (step > 0 && value_ >= kMax) return Update(value_);
  return Update(std::clamp<std::int64_t>(value_ + step, 0, kMax));
}

std::int64_t ProgressBar::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

bool ProgressBar::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

Error ProgressBar::SetBytes(std::int64_t bytes, bool complete) {
  std::lock_guard lock(mutex_);
  if (finished_) return Write(Blanking());
  if (bytes_ < 0) {
    // The samples taken so far counted the value.
    sample_count_ = 0;
    sample_next_ = 0;
    value_at_last_sample_ = 0;
  }
  bytes_ = std::max<std::int64_t>(bytes, 0);
  const auto now = seams_.Now();
  Sample(now);
  if (complete) {
    value_ = kMax;
    finished_ = true;
  }
  return Redraw(now);
}

Error ProgressBar::Update(std::int64_t value) {
  // A completed bar stays complete: it only blanks the line it would have drawn on.
  if (finished_) return Write(Blanking());
  const auto now = seams_.Now();
  value_ = value;
  Sample(now);
  if (value_ >= kMax) finished_ = true;
  return Redraw(now);
}

Error ProgressBar::Redraw(Clock::time_point now) {
  const bool counting_bytes = bytes_ >= 0;
  if (finished_) {
    last_drawn_ = now;
    return Draw(counting_bytes ? BytesLine(now) : Line(now), true, "\n");
  }
  if (now - last_drawn_ < kRedrawInterval) return {};
  last_drawn_ = now;
  return Draw(counting_bytes ? BytesLine(now) : Line(now), true, "");
}

std::int64_t ProgressBar::Counted() const { return bytes_ >= 0 ? bytes_ : value_; }

void ProgressBar::Sample(Clock::time_point now) {
  if (now - last_sample_ <= kSampleInterval) return;
  samples_[sample_next_] =
      static_cast<double>(Counted() - value_at_last_sample_) / Seconds(now - last_sample_);
  sample_next_ = (sample_next_ + 1) % samples_.size();
  sample_count_ = std::min(sample_count_ + 1, samples_.size());
  last_sample_ = now;
  value_at_last_sample_ = Counted();
}

double ProgressBar::Rate(Clock::time_point now) const {
  if (sample_count_ == 0 || finished_) {
    const double seconds = Seconds(now - created_);
    return seconds > 0 ? static_cast<double>(Counted()) / seconds : 0;
  }
  return std::accumulate(samples_.begin(), samples_.begin() + sample_count_, 0.0) /
         static_cast<double>(sample_count_);
}

std::string ProgressBar::Line(Clock::time_point now) const {
  // Integer arithmetic: in floating point 29/100*100 comes out as 28.999..., which would show
  // the value 29 as 28 % and cost the bar a cell.
  const std::int64_t percent = value_ * 100 / kMax;
  const double rate = Rate(now);
  const std::string counter = fmt::format("({}/{}, {})", value_, kMax, RateText(rate));
  const std::string elapsed =
      TimeText(std::chrono::duration_cast<std::chrono::seconds>(now - created_).count());
  std::int64_t left = 0;
  if (rate > 0) {
    // Held below a century, so that a crawling rate cannot overflow the conversion.
    const double seconds = std::min(static_cast<double>(kMax - value_) / rate, 3.2e9);
    left = std::max<std::int64_t>(0, static_cast<std::int64_t>(seconds));
  }
  const std::string remaining = TimeText(left);
  // The time texts count even on the completed line, which leaves them out, so that its cells
  // keep their width. 13 columns are the percentage, blanks, bars, brackets and the colon.
  const std::size_t limit = Limit();
  const std::int64_t cells = std::max<std::int64_t>(
      0, static_cast<std::int64_t>(limit) - 13 -
             static_cast<std::int64_t>(counter.size() + elapsed.size() + remaining.size()));
  const std::int64_t full = percent * cells / 100;

  std::string tail = "| " + counter;
  if (!finished_) tail += fmt::format(" [{}:{}]", elapsed, remaining);
  return Fit(fmt::format("{:4d}% |", percent), cells, full, tail, limit);
}

std::string ProgressBar::BytesLine(Clock::time_point now) const {
  const std::string counter =
      fmt::format("({}, {}/s)", ByteText(static_cast<double>(bytes_)), ByteText(Rate(now)));
  const std::string elapsed =
      TimeText(std::chrono::duration_cast<std::chrono::seconds>(now - created_).count());
  const std::string head = finished_ ? " 100% |" : "   ?% |";
  std::string tail = "| " + counter;
  // As on the line with a known total, the completed line's cells keep the width they had.
  const std::string times = fmt::format(" [{}]", elapsed);
  const std::size_t limit = Limit();
  const std::int64_t cells = static_cast<std::int64_t>(limit) -
                             static_cast<std::int64_t>(head.size() + tail.size() + times.size());
  if (!finished_) tail += times;
  const std::int64_t kept = std::max<std::int64_t>(0, cells);
  return Fit(head, kept, finished_ ? kept : 0, tail, limit);
}

std::size_t ProgressBar::Limit() const {
  // One column short of the terminal, as wide lines are; a terminal of one column still gets one.
  return static_cast<std::size_t>(std::max(1, seams_.Columns() - 1));
}

Error ProgressBar::Draw(const std::string& line, bool blank_first, std::string_view after) {
  std::string text = blank_first ? Blanking() : std::string();
  text += line;
  text += after;
  widest_ = std::max(widest_, Columns(line));
  Error err = Write(text);
  if (!err) open_line = after.empty() ? seams_.Err : nullptr;
  return err;
}

std::string ProgressBar::Blanking() const {
  // A terminal that has become narrower is not made to wrap by the blanks.
  std::string blanks = "\r";
  blanks.append(std::min(widest_, Limit()), ' ');
  blanks += '\r';
  return blanks;
}

Error ProgressBar::Write(const std::string& text) {
  std::ostream& err = *seams_.Err;
  bool failed = false;
  try {
    err.write(text.data(), static_cast<std::streamsize>(text.size()));
    err.flush();
    failed = !err;
  } catch (...) {
    failed = true;
  }
  if (failed) {
    err.clear();
    return Error("cannot write the progress bar");
  }
  return {};
}

}  // namespace vantor::views
