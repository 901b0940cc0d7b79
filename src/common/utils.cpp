/*
 * Sums duration text into seconds, clamping at the int64 maximum instead of overflowing, and
 * deletes pattern matches from input text.
 */
#include "common/utils.h"

#include <re2/re2.h>

#include <limits>

namespace vantor::common {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return kMax;  // both operands are non-negative
  return product;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return kMax;
  return sum;
}

std::int64_t digitsValue(std::string_view digits) {
  std::int64_t value = 0;
  // Once clamped, value stays at kMax, since multiplying it by 10 overflows again.
  for (char c : digits) value = saturatingAdd(saturatingMul(value, 10), c - '0');
  return value;
}

std::int64_t unitSeconds(char unit) {
  switch (unit) {
    case 'd':
      return 86400;
    case 'h':
      return 3600;
    case 'm':
      return 60;
    default:
      return 1;
  }
}

}  // namespace

std::int64_t Duration2int(std::string_view duration) {
  // [0-9] rather than \d: only ASCII digits count, whatever the engine's notion of a digit.
  static const re2::RE2 kPart("([0-9]+)([dhms])");
  // A view into the caller's text; each match moves its start forward, which ends the loop.
  re2::StringPiece rest(duration.data(), duration.size());
  re2::StringPiece digits;
  re2::StringPiece unit;
  std::int64_t total = 0;
  // The search is unanchored, so text between parts is skipped and repeated units add up: "1d12h"
  // gives 86400 + 12 * 3600 = 129600, "asap" gives 0.
  while (re2::RE2::FindAndConsume(&rest, kPart, &digits, &unit)) {
    total = saturatingAdd(total,
                          saturatingMul(digitsValue(std::string_view(digits.data(), digits.size())),
                                        unitSeconds(unit[0])));
  }
  return total;
}

Untainted Untaint(std::string_view input, const re2::RE2& wanted) {
  Untainted result{std::string(input), Error()};
  re2::RE2::GlobalReplace(&result.Text, wanted, "");
  // Only a non-empty match shortens the text; the shortened text is returned along with the error.
  if (result.Text.size() < input.size()) result.Err = Error("Invalid input string!");
  return result;
}

}  // namespace vantor::common
