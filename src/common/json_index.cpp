#include "common/json_index.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "common/utf8.h"

namespace vantor::common {
namespace {

enum Kind : std::uint8_t { kScalar, kBlank, kOperator, kQuote, kBackslash, kHigh };

constexpr std::array<std::uint8_t, 256> kKinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0x80; c < 0x100; ++c) kinds[c] = kHigh;
  for (const unsigned char c : {' ', '\t', '\n', '\r'}) kinds[c] = kBlank;
  for (const unsigned char c : {'{', '}', '[', ']', ':', ','}) kinds[c] = kOperator;
  kinds['"'] = kQuote;
  kinds['\\'] = kBackslash;
  return kinds;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

std::uint64_t load(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The high bit of the first byte of x (in memory order) that is a quote, a backslash, below 0x20
// or not ASCII is set, and no bit below it. Bits above it may be set too: the subtractions
// borrow across bytes only above a byte that matches.
std::uint64_t stringStops(std::uint64_t x) {
  const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below20 = (x - kOnes * 0x20) & ~x & kHighs;
  return zeroByte(x ^ (kOnes * '"')) | zeroByte(x ^ (kOnes * '\\')) | below20 | (x & kHighs);
}

bool stringStop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

struct Scan {
  std::string_view text;
  const unsigned char* s;
  std::size_t n;
  bool control = false;
  bool badUtf8 = false;
  bool unclosed = false;

  // Steps over the valid UTF-8 sequence at i, or over one byte that starts none.
  std::size_t sequence(std::size_t i) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length != 0) return i + length;
    badUtf8 = true;
    return i + 1;
  }

  // Where the backslash at i ends its effect: it takes a quote or a backslash after it along, so
  // that one neither closes nor escapes; anything else after it is looked at as usual.
  std::size_t escape(std::size_t i) const {
    return i + 1 < n && (s[i + 1] == '"' || s[i + 1] == '\\') ? i + 2 : i + 1;
  }

  // From just after an opening quote to just after the closing one (n when there is none).
  std::size_t string(std::size_t i) {
    for (;;) {
      while (i + 8 <= n) {
        const std::uint64_t stops = stringStops(load(s + i));
        if (stops != 0) {
          i += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
          goto stop;
        }
        i += 8;
      }
      while (i < n && !stringStop(s[i])) ++i;
      if (i >= n) {
        unclosed = true;
        return n;
      }
    stop:
      const unsigned char c = s[i];
      if (c == '"') return i + 1;
      if (c == '\\') {
        i = escape(i);
      } else if (c < 0x20) {
        control = true;
        ++i;
      } else {
        i = sequence(i);
      }
    }
  }
};

}  // namespace

IndexError JsonIndex::Build(std::string_view text) {
  count_ = 0;
  const std::size_t n = text.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) return IndexError::TooLarge;
  // Each byte starts at most one token; two entries follow the last.
  if (capacity_ < n + 2) {
    positions_ = std::make_unique_for_overwrite<std::uint32_t[]>(n + 2);
    capacity_ = n + 2;
  }
  Scan scan{text, reinterpret_cast<const unsigned char*>(text.data()), n};
  const unsigned char* s = scan.s;
  std::uint32_t* out = positions_.get();
  // Whether the byte before is part of a bare run (a number, a literal or stray text): the next
  // byte of such a run, a quote included, starts no token.
  bool inRun = false;
  std::size_t i = 0;
  while (i < n) {
    switch (kKinds[s[i]]) {
      case kBlank:
        inRun = false;
        ++i;
        break;
      case kOperator:
        *out++ = static_cast<std::uint32_t>(i);
        inRun = false;
        ++i;
        break;
      case kQuote:
        if (!inRun) *out++ = static_cast<std::uint32_t>(i);
        inRun = false;
        i = scan.string(i + 1);
        break;
      case kBackslash:
        if (!inRun) *out++ = static_cast<std::uint32_t>(i);
        inRun = true;
        i = scan.escape(i);
        break;
      case kHigh:
        if (!inRun) *out++ = static_cast<std::uint32_t>(i);
        inRun = true;
        i = scan.sequence(i);
        break;
      default:
        if (!inRun) *out++ = static_cast<std::uint32_t>(i);
        inRun = true;
        ++i;
        while (i < n && kKinds[s[i]] == kScalar) ++i;
        break;
    }
  }
  count_ = static_cast<std::size_t>(out - positions_.get());
  out[0] = static_cast<std::uint32_t>(n);
  out[1] = static_cast<std::uint32_t>(n);
  if (scan.unclosed) return IndexError::UnclosedString;
  if (scan.control) return IndexError::ControlCharacter;
  if (count_ == 0) return IndexError::Empty;
  if (scan.badUtf8) return IndexError::InvalidUtf8;
  return IndexError::None;
}

}  // namespace vantor::common
