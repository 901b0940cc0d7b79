/*
 * Escapes text for a terminal in one left-to-right scan that starts a copy only when something
 * must change. The public functions hand that scan a Rule and differ in how they treat an empty
 * result: copy the input, pass the emptiness on, or leave the string alone. Colour escapes are
 * recognised by one helper and classified by another, which tells the scan whether a reset is
 * owed.
 */
#include "text/terminal.h"

#include <utf8proc.h>

#include <optional>

#include "base/ascii.h"
#include "text/quote.h"

namespace vantor::text {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Rule {
  bool KeepStyles;
  bool KeepCarriageReturn;
};

// The escaped text, or nothing when `text` needs no change. The copy is started only at the
// first character that must be escaped.
std::optional<std::string> escapedText(std::string_view text, Rule rule) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text[0, copied) is in `out` already
  // Copies the unchanged stretch before `at`, skips `length` source bytes and returns the copy for
  // the substitute. Positions must not go backwards, or at - copied would wrap; length 0 inserts
  // without dropping anything.
  auto replace = [&](std::size_t at, std::size_t length) -> std::string& {
    if (!out) {
      out.emplace();
      out->reserve(text.size() + 16);
    }
    out->append(text.substr(copied, at - copied));
    copied = at + length;
    return *out;
  };

  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  bool styled = false;  // a kept colour is in effect: the line owes a reset
  std::size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII, most of any text, never changes: it is passed over eight bytes at a time.
    i += PrintableAsciiRun(text.substr(i));
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    // The reset goes in before the line feed, which stays in the source and is copied with the
    // next stretch.
    if (c == '\n' && styled) {
      replace(i, 0).append(kResetStyles);
      styled = false;
    }
    if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' ||
        (c == '\r' && rule.KeepCarriageReturn)) {
      ++i;
      continue;
    }
    if (c == 0x1b && rule.KeepStyles) {
      if (std::size_t length = StyleEscapeLength(text, i)) {
        // The latest escape decides. ESC[31;0m still counts as styled because of its nonzero
        // digits, which costs at most a redundant reset.
        styled = !EndsStyles(text.substr(i, length));
        i += length;
        continue;
      }
    }
    if (c < 0x80) {
      AppendRuneEscape(replace(i, 1), c);
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // Malformed UTF-8 advances one byte, so decoding can resume at the next. ASCII was handled
    // above, so c is at least 0x80 here.
    if (length <= 0) {
      if (c <= 0x9f) AppendByteEscape(replace(i, 1), c);
      ++i;
      continue;
    }
    const auto size = static_cast<std::size_t>(length);
    const auto rune = static_cast<char32_t>(cp);
    if (rune <= 0x9f || IsBidiControl(rune)) AppendRuneEscape(replace(i, size), rune);
    i += size;
  }
  if (styled) replace(text.size(), 0).append(kResetStyles);
  if (out) out->append(text.substr(copied));
  return out;
}

Rule ruleOf(Styles styles) { return Rule{styles == Styles::Keep, false}; }

}  // namespace

std::string TerminalSafe(std::string_view text, Styles styles) {
  auto out = escapedText(text, ruleOf(styles));
  return out ? std::move(*out) : std::string(text);
}

std::optional<std::string> TerminalEscaped(std::string_view text, Styles styles) {
  return escapedText(text, ruleOf(styles));
}

void MakeTerminalSafe(std::string& text, Styles styles) {
  if (auto out = escapedText(text, ruleOf(styles))) text = std::move(*out);
}

std::optional<std::string> DumpEscaped(std::string_view text) {
  return escapedText(text, Rule{false, true});
}

std::size_t StyleEscapeLength(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '\x1b') return 0;
  std::size_t i = pos + 1;
  if (i >= text.size() || text[i] != '[') return 0;
  ++i;
  if (i < text.size() && isDigit(text[i])) {
    for (;;) {
      std::size_t digits = 0;
      while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
      }
      // A separator must be followed by a number, so ESC[1;m is rejected, as is a run of four
      // digits.
      if (digits == 0 || digits > 3) return 0;
      if (i < text.size() && text[i] == ';') {
        ++i;
        continue;
      }
      break;
    }
  }
  if (i >= text.size() || text[i] != 'm') return 0;
  // For ESC[1;31m at pos 0, i stops on the "m" at 6 and the length is 7.
  return i + 1 - pos;
}

bool EndsStyles(std::string_view escape) {
  // ESC "[" ... "m": every byte between is a digit or ";".
  for (std::size_t i = 2; i + 1 < escape.size(); ++i) {
    if (escape[i] != '0' && escape[i] != ';') return false;
  }
  return true;
}

}  // namespace vantor::text
