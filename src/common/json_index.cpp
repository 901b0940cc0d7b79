#include "common/json_index.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "text/utf8.h"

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
    const std::size_t length = text::Utf8SequenceLength(text, i);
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

std::uint32_t* JsonIndex::reserve(std::size_t size) {
  count_ = 0;
  // Each byte starts at most one token; two entries follow the last, and Build may write up to
  // seven more past the last entry of a block.
  if (capacity_ < size + 2 + 8) {
    positions_ = std::make_unique_for_overwrite<std::uint32_t[]>(size + 2 + 8);
    capacity_ = size + 2 + 8;
  }
  return positions_.get();
}

IndexError JsonIndex::finish(std::uint32_t* out, std::size_t size, bool unclosed, bool control,
                             bool badUtf8) {
  count_ = static_cast<std::size_t>(out - positions_.get());
  out[0] = static_cast<std::uint32_t>(size);
  out[1] = static_cast<std::uint32_t>(size);
  if (unclosed) return IndexError::UnclosedString;
  if (control) return IndexError::ControlCharacter;
  if (count_ == 0) return IndexError::Empty;
  if (badUtf8) return IndexError::InvalidUtf8;
  return IndexError::None;
}

IndexError JsonIndex::BuildSerial(std::string_view text) {
  const std::size_t n = text.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) return IndexError::TooLarge;
  std::uint32_t* out = reserve(n);
  Scan scan{text, reinterpret_cast<const unsigned char*>(text.data()), n};
  const unsigned char* s = scan.s;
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
  return finish(out, n, scan.unclosed, scan.control, scan.badUtf8);
}

#if defined(__SSE2__)

namespace {

// One bit per byte of a 64-byte block, bit k for byte k.
struct Block {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t op = 0;  // { } [ ] : ,
  std::uint64_t blank = 0;
  std::uint64_t control = 0;  // below 0x20
  std::uint64_t high = 0;     // not ASCII
};

// Sixteen bytes at a time, with the instructions every x86-64 processor has.
struct Sse2 {
  static Block classify(const unsigned char* p) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // One mask from the four vectors, written out so that every shift is a constant.
    const auto bits = [&](auto test) {
      const auto part = [&](int k) {
        return static_cast<std::uint64_t>(
            static_cast<std::uint32_t>(_mm_movemask_epi8(test(v[k]))));
      };
      return part(0) | part(1) << 16 | part(2) << 32 | part(3) << 48;
    };
    const auto is = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    Block b;
    b.quote = bits([&](__m128i x) { return is(x, '"'); });
    b.backslash = bits([&](__m128i x) { return is(x, '\\'); });
    b.op = bits([&](__m128i x) {
      // With bit 5 set, '[' and ']' become '{' and '}'.
      const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
      return _mm_or_si128(_mm_or_si128(is(folded, '{'), is(folded, '}')),
                          _mm_or_si128(is(x, ':'), is(x, ',')));
    });
    // Bytes up to 0x20 and below 0x20, compared without sign.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i below = _mm_set1_epi8(0x1F);
    const std::uint64_t upToSpace =
        bits([&](__m128i x) { return _mm_cmpeq_epi8(_mm_min_epu8(x, space), x); });
    b.control = bits([&](__m128i x) { return _mm_cmpeq_epi8(_mm_min_epu8(x, below), x); });
    b.high = bits([](__m128i x) { return x; });
    // Compact text has no control bytes, and its blanks are its spaces.
    b.blank = upToSpace & ~b.control;
    if (b.control != 0) {
      b.blank |= bits([&](__m128i x) {
        return _mm_or_si128(is(x, '\t'), _mm_or_si128(is(x, '\n'), is(x, '\r')));
      });
    }
    return b;
  }
};

// Thirty-two bytes at a time, operators and blanks found by two table lookups on the byte's two
// halves: a byte is in a class when the entries of both of its halves share one of its bits.
struct Avx2 {
  __attribute__((target("avx2"))) static std::uint64_t bits(__m256i m, unsigned shift) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m))) << shift;
  }
  // Bytes with none of the classes in `set`.
  __attribute__((target("avx2"))) static __m256i none(__m256i classes, char set) {
    return _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(set)),
                             _mm256_setzero_si256());
  }
  __attribute__((target("avx2"))) static Block classify(const unsigned char* p) {
    // Classes: 1 = [ ] { }, 4 = ',', 8 = ':'; 2 = tab, line feed, carriage return, 16 = space.
    const __m256i lowHalf =
        _mm256_setr_epi8(16, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2 | 8, 1, 4, 1 | 2, 0, 0, 16, 0, 0, 0, 0, 0,
                         0, 0, 0, 2, 2 | 8, 1, 4, 1 | 2, 0, 0);
    const __m256i highHalf = _mm256_setr_epi8(2, 0, 4 | 16, 8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                              2, 0, 4 | 16, 8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    Block b;
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      const __m256i classes = _mm256_and_si256(
          _mm256_shuffle_epi8(lowHalf, _mm256_and_si256(v, nibble)),
          _mm256_shuffle_epi8(highHalf, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      const auto high = static_cast<unsigned>(32 * k);
      const std::uint64_t half = 0xFFFFFFFFULL << high;
      b.op |= ~bits(none(classes, 1 | 4 | 8), high) & half;
      b.blank |= ~bits(none(classes, 2 | 16), high) & half;
      b.quote |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), high);
      b.backslash |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')), high);
      b.control |= bits(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v), high);
      b.high |= bits(v, high);
    }
    return b;
  }
};

// Bit k of the result is the parity of bits 0..k of x.
std::uint64_t prefixXor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The number of bits set, in a few instructions where the processor's own count is not assumed.
int bitCount(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((x * 0x0101010101010101) >> 56);
}

// The bytes that a backslash escapes: a backslash not escaped itself escapes the byte after it.
// `carry` says that the block starts with an escaped byte, and is set for the next block.
std::uint64_t escapedBytes(std::uint64_t backslash, bool& carry) {
  std::uint64_t escaped = carry ? 1 : 0;
  carry = false;
  for (std::uint64_t rest = backslash & ~escaped; rest != 0; rest &= ~escaped) {
    const int at = std::countr_zero(rest);
    rest &= rest - 1;
    if (at == 63) {
      carry = true;
    } else {
      escaped |= std::uint64_t{2} << at;
    }
  }
  return escaped;
}

struct Scanned {
  std::uint32_t* out;
  bool unclosed;
  bool control;
  bool badUtf8;
};

// The pass over 64-byte blocks, with the classifier V.
template <class V>
Scanned blockwise(std::string_view text, std::uint32_t* out) {
  const std::size_t n = text.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  bool escapeCarry = false;
  std::uint64_t inStringCarry = 0;  // all ones while a string runs on from the block before
  std::uint64_t runCarry = 0;       // the block before ended inside a bare run
  std::uint64_t control = 0;
  bool badUtf8 = false;
  std::size_t checkedTo = 0;  // bytes before this belong to checked UTF-8 sequences
  unsigned char last[64];
  for (std::size_t base = 0; base < n; base += 64) {
    const unsigned char* p = s + base;
    if (n - base < 64) {
      // The last, short block, filled up with blanks, which change nothing.
      std::memset(last, ' ', sizeof last);
      std::memcpy(last, p, n - base);
      p = last;
    }
    const Block b = V::classify(p);
    const std::uint64_t quote = b.quote & ~escapedBytes(b.backslash, escapeCarry);
    // Bytes in strings: from an opening quote up to, not including, its closing quote.
    const std::uint64_t inString = prefixXor(quote) ^ inStringCarry;
    inStringCarry = static_cast<std::uint64_t>(static_cast<std::int64_t>(inString) >> 63);
    const std::uint64_t stringTail = inString ^ quote;  // inside and the closing quote
    control |= b.control & inString;
    // A bare byte starts a token unless it follows another bare byte that is not a quote.
    const std::uint64_t bare = ~(b.op | b.blank);
    const std::uint64_t runOn = bare & ~quote;
    const std::uint64_t follows = (runOn << 1) | runCarry;
    runCarry = runOn >> 63;
    std::uint64_t starts = (b.op | (bare & ~follows)) & ~stringTail;
    if (b.high != 0) {
      for (std::uint64_t high = b.high; high != 0; high &= high - 1) {
        const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(high));
        if (at < checkedTo) continue;
        const std::size_t length = text::Utf8SequenceLength(text, at);
        badUtf8 |= length == 0;
        checkedTo = at + (length == 0 ? 1 : length);
      }
    }
    // Eight entries a round, some of them past the block's last one: the next block's entries,
    // or the end entries, overwrite those (the buffer has room for them).
    const auto at = static_cast<std::uint32_t>(base);
    const int count = bitCount(starts);
    const auto put = [&](std::uint32_t* to) {
      *to = at + static_cast<std::uint32_t>(std::countr_zero(starts));
      starts &= starts - 1;
    };
    for (std::uint32_t* to = out; to < out + count; to += 8) {
      put(to);
      put(to + 1);
      put(to + 2);
      put(to + 3);
      put(to + 4);
      put(to + 5);
      put(to + 6);
      put(to + 7);
    }
    out += count;
  }
  return {out, inStringCarry != 0, control != 0, badUtf8};
}

// Everything inlined, so that the whole pass is compiled for the newer instructions.
__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten)) Scanned blockwiseAvx2(
    std::string_view text, std::uint32_t* out) {
  return blockwise<Avx2>(text, out);
}

Scanned blockwiseSse2(std::string_view text, std::uint32_t* out) {
  return blockwise<Sse2>(text, out);
}

bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

IndexError JsonIndex::Build(std::string_view text) {
  static const bool wide = haveAvx2();
  return build(text, wide);
}

IndexError JsonIndex::build(std::string_view text, bool wide) {
  const std::size_t n = text.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) return IndexError::TooLarge;
  std::uint32_t* out = reserve(n);
  const Scanned r = wide ? blockwiseAvx2(text, out) : blockwiseSse2(text, out);
  return finish(r.out, n, r.unclosed, r.control, r.badUtf8);
}

IndexError JsonIndex::BuildNarrow(std::string_view text) { return build(text, false); }

#else

IndexError JsonIndex::Build(std::string_view text) { return BuildSerial(text); }
IndexError JsonIndex::BuildNarrow(std::string_view text) { return BuildSerial(text); }

#endif

}  // namespace vantor::common
