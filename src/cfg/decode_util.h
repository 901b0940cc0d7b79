// Small helpers shared by the hand-written decoders of src/cfg: line numbers, UTF-8 encoding of
// escaped code points, and the messages they share. Internal to the cfg module.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cfg/decode.h"
#include "common/error.h"

namespace vantor::cfg::detail {

// 1-based number of the line that holds byte `offset` of `text`.
inline int LineAt(std::string_view text, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

// Appends `code` as UTF-8. Returns false for a surrogate or a value past U+10FFFF, which are not
// characters and would make the text invalid UTF-8.
inline bool AppendUtf8(std::string& out, std::uint32_t code) {
  if (code >= 0xD800 && code <= 0xDFFF) return false;
  if (code > 0x10FFFF) return false;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return true;
}

// Value of `digits` hexadecimal digits at `text[pos]`, or -1 when they are not all there.
inline long HexValue(std::string_view text, std::size_t pos, int digits) {
  if (pos + static_cast<std::size_t>(digits) > text.size()) return -1;
  long value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[pos + static_cast<std::size_t>(i)];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + d;
  }
  return value;
}

// "line N: message", the form in which the hand-written decoders report.
inline Error LineError(int line, std::string_view message) {
  return Error(fmt::format("line {}: {}", line, message));
}

// What every decoder says when a file nests deeper than kMaxDepth.
inline std::string TooDeep() { return fmt::format("nested more than {} levels deep", kMaxDepth); }

}  // namespace vantor::cfg::detail
