/*
 * Formats a signed nanosecond count by working on its unsigned magnitude and putting the sign back
 * last. The magnitude selects the unit, and integer division and remainder yield the decimal
 * fraction, so digits are exact and nothing is rounded.
 */
#include "text/duration.h"

#include <cstdint>

namespace vantor::text {
namespace {

// Writes whole / 10^digits with the fraction's trailing zeros (and a bare point) left out.
std::string Fixed(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return text;
  std::string tail(static_cast<std::size_t>(digits), '0');
  // Filling from the right keeps the fraction's leading zeros: Fixed(1'050, 3) leaves fraction 50,
  // tail "050", trimmed to "05", so "1.05".
  for (int i = digits - 1; i >= 0; --i) {
    tail[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  while (tail.back() == '0') tail.pop_back();
  return text + "." + tail;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds span) {
  const std::int64_t count = span.count();
  // Negate in unsigned arithmetic so the most negative value survives.
  std::uint64_t ns =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string text;
  if (ns == 0) {
    text = "0s";
  } else if (ns < 1'000) {
    text = std::to_string(ns) + "ns";
  } else if (ns < 1'000'000) {
    text = Fixed(ns, 3) + "µs";
  } else if (ns < 1'000'000'000) {
    text = Fixed(ns, 6) + "ms";
  } else {
    const std::uint64_t fraction = ns % 1'000'000'000;
    std::uint64_t seconds = ns / 1'000'000'000;
    const std::uint64_t minutes_total = seconds / 60;
    seconds %= 60;
    text = Fixed(seconds * 1'000'000'000 + fraction, 9) + "s";
    if (minutes_total > 0) {
      // Minutes are written even when zero if hours follow. For 3'723'500'000'000 ns,
      // minutes_total is 62 and the text grows from "3.5s" to "2m3.5s" to "1h2m3.5s".
      text = std::to_string(minutes_total % 60) + "m" + text;
      if (minutes_total >= 60) text = std::to_string(minutes_total / 60) + "h" + text;
    }
  }
  return count < 0 ? "-" + text : text;
}

}  // namespace vantor::text
