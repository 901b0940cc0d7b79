// ASCII helpers for protocol text (header names, schemes, charset labels, hexadecimal digits) and
// system error texts, where only ASCII letters change case and the locale must play no part.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantor::text {

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// The text with its first letter in lower case, so that a system's error text reads as part of a
// sentence ("No such file" -> "no such file"); a leading abbreviation ("EOF", "TLS") is kept.
inline std::string LowerFirst(std::string text) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!text.empty() && upper(text[0]) && (text.size() == 1 || !upper(text[1]))) {
    text[0] = AsciiLower(text[0]);
  }
  return text;
}

// How many bytes at the start of `text` are printable ASCII (0x20 to 0x7e), eight at a time
// while they last: a byte below 0x20 or from 0xa0 up has its top bit set once 0x20 is taken
// away, one from 0x7f to 0xfe once 1 is added. A borrow or carry between bytes starts only at a
// byte that is flagged itself, so a word without flags holds printable bytes only.
inline std::size_t PrintableAsciiRun(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  std::size_t n = 0;
  for (; n + 8 <= text.size(); n += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + n, 8);
    if (((word - 0x20 * kOnes) | (word + kOnes)) & (0x80 * kOnes)) break;
  }
  while (n < text.size() && text[n] >= 0x20 && text[n] < 0x7f) ++n;
  return n;
}

// Value of the hexadecimal digit `c` (either case), or -1 when it is not one.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of `digits` hexadecimal digits at `text[pos]`, or -1 when they are not all there.
inline long HexValue(std::string_view text, std::size_t pos, int digits) {
  if (pos + static_cast<std::size_t>(digits) > text.size()) return -1;
  long value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigitValue(text[pos + static_cast<std::size_t>(i)]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Appends the low `digits` hexadecimal digits of `value`, most significant first, in lower case
// or, with `upper`, in upper case.
inline void AppendHex(std::string& out, unsigned value, int digits, bool upper = false) {
  const char* const hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// Equal when ASCII letters are compared without regard to case.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

}  // namespace vantor::text
