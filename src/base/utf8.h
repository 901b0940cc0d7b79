// UTF-8: writing one code point, and validity by the strict rules (no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::text {

// True for a Unicode scalar value: at most U+10FFFF and not a surrogate, so that its UTF-8 form
// is valid.
inline bool IsScalarValue(char32_t r) { return r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF); }

// Writes the UTF-8 form of `r`, which the caller keeps at or below U+10FFFF, at `out` (room for
// four bytes); gives the end of what was written.
inline char* WriteUtf8(char* out, char32_t r) {
  if (r < 0x80) {
    *out++ = static_cast<char>(r);
  } else if (r < 0x800) {
    *out++ = static_cast<char>(0xC0 | (r >> 6));
    *out++ = static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (r >> 12));
    *out++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (r & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (r >> 18));
    *out++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (r & 0x3F));
  }
  return out;
}

// Appends the UTF-8 form of `r`, which the caller keeps at or below U+10FFFF.
inline void AppendUtf8(std::string& out, char32_t r) {
  char bytes[4];
  out.append(bytes, WriteUtf8(bytes, r));
}

// Length of the valid UTF-8 sequence that starts at s[i] (1 for ASCII), or 0 when the bytes
// there are not one. i must be below s.size().
inline std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char b0 = at(0);
  const unsigned char b1 = at(1);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(b1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

// Appends `bytes` with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
inline void AppendValidUtf8(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8SequenceLength(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
}

}  // namespace vantor::text
