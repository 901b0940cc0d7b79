#include "records/utils.h"

#include <re2/re2.h>

#include <limits>
#include <vector>

#include "base/utf8.h"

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
  static const re2::RE2 k_part("([0-9]+)([dhms])");
  re2::StringPiece rest(duration.data(), duration.size());
  re2::StringPiece digits;
  re2::StringPiece unit;
  std::int64_t total = 0;
  while (re2::RE2::FindAndConsume(&rest, k_part, &digits, &unit)) {
    total = saturatingAdd(total,
                          saturatingMul(digitsValue(std::string_view(digits.data(), digits.size())),
                                        unitSeconds(unit[0])));
  }
  return total;
}

Untainted Untaint(std::string_view input, const re2::RE2& wanted) {
  // The expression sees every byte that is not valid UTF-8 as U+FFFD, so that a class such as
  // [^a-z] matches (and removes) it; RE2 itself would never match such a byte. The cleaned text
  // is cut from the original bytes, so kept bytes stay as they were.
  std::string text;
  std::vector<std::size_t> origin;  // origin[k]: offset in input of text[k]; one more at the end
  bool valid = true;
  for (std::size_t i = 0; i < input.size() && valid;) {
    const std::size_t len = text::Utf8SequenceLength(input, i);
    valid = len != 0;
    i += len;
  }
  if (valid) {
    text.assign(input);
  } else {
    text.reserve(input.size() + 8);
    origin.reserve(input.size() + 8);
    for (std::size_t i = 0; i < input.size();) {
      std::size_t len = text::Utf8SequenceLength(input, i);
      if (len == 0) {
        text += "\xEF\xBF\xBD";
        origin.insert(origin.end(), 3, i);
        len = 1;
      } else {
        text.append(input.substr(i, len));
        for (std::size_t k = 0; k < len; ++k) origin.push_back(i + k);
      }
      i += len;
    }
    origin.push_back(input.size());
  }
  const auto at = [&](std::size_t k) { return valid ? k : origin[k]; };

  const re2::StringPiece sp(text.data(), text.size());
  const std::size_t n = text.size();
  Untainted result;
  std::size_t search_pos = 0;
  std::size_t last_match_end = 0;
  while (search_pos <= n) {
    re2::StringPiece match;
    if (!wanted.Match(sp, search_pos, n, re2::RE2::UNANCHORED, &match, 1)) break;
    const std::size_t a0 = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t a1 = a0 + match.size();
    result.Text.append(input.substr(at(last_match_end), at(a0) - at(last_match_end)));
    last_match_end = a1;
    // Always move on by at least one character, past an empty match too.
    const std::size_t width = search_pos < n ? text::Utf8SequenceLength(text, search_pos) : 0;
    if (search_pos + width > a1) {
      search_pos += width;
    } else if (search_pos + 1 > a1) {
      ++search_pos;
    } else {
      search_pos = a1;
    }
  }
  result.Text.append(input.substr(at(last_match_end)));
  if (result.Text.size() < input.size()) result.Err = Error("Invalid input string!");
  return result;
}

}  // namespace vantor::records
