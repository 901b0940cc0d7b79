#include "records/utils.h"

#include <limits>

namespace vantor::records {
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
  for (char c : digits) value = saturatingAdd(saturatingMul(value, 10), c - '0');
  return value;
}

// Seconds of a unit letter; 0 for a byte that is no unit.
std::int64_t unitSeconds(char unit) {
  switch (unit) {
    case 'd':
      return 86400;
    case 'h':
      return 3600;
    case 'm':
      return 60;
    case 's':
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::int64_t Duration2int(std::string_view duration) {
  // A match is a whole run of ASCII digits with a unit right after it: a run followed by
  // anything else holds no match, since every tail of it is followed by the same byte.
  const auto digit = [&](std::size_t i) {
    return i < duration.size() && duration[i] >= '0' && duration[i] <= '9';
  };
  std::int64_t total = 0;
  for (std::size_t i = 0; i < duration.size();) {
    const std::size_t start = i;
    while (digit(i)) ++i;
    const std::int64_t unit = i > start && i < duration.size() ? unitSeconds(duration[i]) : 0;
    if (unit > 0) {
      total =
          saturatingAdd(total, saturatingMul(digitsValue(duration.substr(start, i - start)), unit));
    }
    if (i == start || unit > 0) ++i;  // past a byte that starts no run, or past the unit
  }
  return total;
}

}  // namespace vantor::records
