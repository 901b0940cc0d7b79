// Small helpers shared by the hand-written decoders of src/cfg: line numbers, backslash escapes
// (code points written as UTF-8), and the messages they share. Internal to the cfg module.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/error.h"
#include "base/utf8.h"
#include "config/decode.h"

namespace vantor::config::detail {

// 1-based number of the line that holds byte `offset` of `text`.
inline int LineAt(std::string_view text, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

// What the escape "\e" stands for in a format whose escapes are the characters of `escapes`:
// n, r, t and f stand for their control characters, any other for itself. nullopt when `e` is
// not one of them.
inline std::optional<char> SimpleEscape(char e, std::string_view escapes) {
  if (escapes.find(e) == std::string_view::npos) return std::nullopt;
  switch (e) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'f':
      return '\f';
    default:
      return e;
  }
}

// Why a code point escape was refused.
enum class CodeEscapeFault {
  kDigits,       // fewer than the hexadecimal digits it needs
  kNoCharacter,  // a surrogate (one not joined to its pair) or a value past U+10FFFF
};

// Resolves the code point escape whose `digits` hexadecimal digits start at `text[pos]` and
// appends the character as UTF-8. With `join_pairs`, a high surrogate must be followed by
// "\u" and a low one, and the two stand for one character. Returns how many bytes from `pos`
// the escape takes.
inline std::expected<std::size_t, CodeEscapeFault> AppendCodeEscape(std::string& out,
                                                                    std::string_view text,
                                                                    std::size_t pos, int digits,
                                                                    bool join_pairs) {
  long code = text::HexValue(text, pos, digits);
  if (code < 0) return std::unexpected(CodeEscapeFault::kDigits);
  std::size_t length = static_cast<std::size_t>(digits);
  if (join_pairs && code >= 0xD800 && code <= 0xDBFF) {
    const std::size_t next = pos + length;
    long low = -1;
    if (next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u') {
      low = text::HexValue(text, next + 2, 4);
    }
    if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(CodeEscapeFault::kNoCharacter);
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    length += 6;
  }
  if (!text::IsScalarValue(static_cast<char32_t>(code))) {
    return std::unexpected(CodeEscapeFault::kNoCharacter);
  }
  text::AppendUtf8(out, static_cast<char32_t>(code));
  return length;
}

// "line N: message", the form in which the hand-written decoders report.
inline Error LineError(int line, std::string_view message) {
  return Error(fmt::format("line {}: {}", line, message));
}

// What every decoder says when a file nests deeper than kMaxDepth.
inline std::string TooDeep() { return fmt::format("nested more than {} levels deep", kMaxDepth); }

}  // namespace vantor::config::detail
