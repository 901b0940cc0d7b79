#include "text/quote.h"

#include <utf8proc.h>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vantor::text {
namespace {

constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t Rune;
  std::size_t Size;
};

// One UTF-8 sequence at the start of a non-empty `s`; anything malformed (overlong forms,
// surrogates, values past U+10FFFF, truncation) is U+FFFD of length 1.
Decoded decodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t size = Utf8SequenceLength(s, 0);
  if (size == 0) return {kRuneError, 1};
  if (size == 1) return {b(0), 1};
  char32_t r = b(0) & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) r = (r << 6) | (b(i) & 0x3F);
  return {r, size};
}

// Letters, marks, numbers, punctuation, symbols and the ASCII blank are shown as they are.
bool isPrint(char32_t r) {
  // ASCII is settled here: the Unicode tables are paged in only for the text that needs them.
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Appends `r` escaped for a literal delimited by `quote`.
void appendEscaped(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrint(r)) {
    AppendUtf8(out, r);
    return;
  }
  AppendRuneEscape(out, r);
}

}  // namespace

void AppendRuneEscape(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  AppendHex(out, byte, 2);
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    Decoded d = decodeRune(s);
    if (d.Rune == kRuneError && d.Size == 1) {
      // A byte that starts no valid sequence is shown by its value.
      AppendByteEscape(out, static_cast<unsigned char>(s[0]));
    } else {
      appendEscaped(out, d.Rune, '"');
    }
    s.remove_prefix(d.Size);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  if (!IsScalarValue(r)) r = kRuneError;
  std::string out = "'";
  appendEscaped(out, r, '\'');
  out += '\'';
  return out;
}

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    Decoded d = decodeRune(s);
    s.remove_prefix(d.Size);
    if (d.Size > 1) {
      if (d.Rune == 0xFEFF) return false;
      continue;
    }
    if (d.Rune == kRuneError) return false;
    if ((d.Rune < ' ' && d.Rune != '\t') || d.Rune == '`' || d.Rune == 0x7F) return false;
  }
  return true;
}

std::string QuoteWordList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    if (CanBackquote(words[i])) {
      out += '`';
      out += words[i];
      out += '`';
    } else {
      out += Quote(words[i]);
    }
  }
  out += ']';
  return out;
}

}  // namespace vantor::text
