// Quoting: the quoted form is one printable line of valid UTF-8 that reads back as the input.
#include "text/quote.h"

#include <optional>

#include "base/utf8.h"
#include "check.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // Quote writes lower-case digits only
}

// Reads a literal delimited by `delim` back into its bytes; nullopt when it is not one that
// quoting could have written.
std::optional<std::string> unquote(std::string_view q, char delim) {
  if (q.size() < 2 || q.front() != delim || q.back() != delim) return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size();) {
    char c = q[i];
    if (c == delim) return std::nullopt;  // an unescaped delimiter inside
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    char e = q[i + 1];
    i += 2;
    std::size_t digits = 0;
    switch (e) {
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case '\\':
        out += '\\';
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        if (e == delim) {
          out += e;
          continue;
        }
        return std::nullopt;
    }
    if (i + digits > q.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      int d = hexDigit(q[i + k]);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    i += digits;
    if (digits == 2) {
      out += static_cast<char>(value);  // a raw byte
    } else {
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
      vantor::text::AppendUtf8(out, value);
    }
  }
  return out;
}

bool oneLine(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantor::fuzz::ValidUtf8;
  const std::string_view in = vantor::fuzz::AsText(data, size);

  const std::string quoted = vantor::text::Quote(in);
  VANTOR_FUZZ_CHECK(ValidUtf8(quoted), quoted);
  VANTOR_FUZZ_CHECK(oneLine(quoted), quoted);
  const auto back = unquote(quoted, '"');
  VANTOR_FUZZ_CHECK(back.has_value() && *back == in, quoted);

  // Text that may stand between back quotes is valid UTF-8 without line breaks or back quotes.
  if (vantor::text::CanBackquote(in)) {
    VANTOR_FUZZ_CHECK(ValidUtf8(in), quoted);
    VANTOR_FUZZ_CHECK(in.find_first_of("`\n\r\x7f") == std::string_view::npos, quoted);
  }

  // The first four bytes as one code point, any value at all.
  if (size >= 4) {
    char32_t r = static_cast<char32_t>(data[0]) << 24 | static_cast<char32_t>(data[1]) << 16 |
                 static_cast<char32_t>(data[2]) << 8 | data[3];
    const std::string rune = vantor::text::QuoteRune(r);
    VANTOR_FUZZ_CHECK(ValidUtf8(rune) && oneLine(rune), rune);
    const auto rune_back = unquote(rune, '\'');
    std::string expected;
    vantor::text::AppendUtf8(expected,
                             r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF) ? char32_t{0xFFFD} : r);
    VANTOR_FUZZ_CHECK(rune_back.has_value() && *rune_back == expected, rune);
  }

  vantor::fuzz::Input words(data, size);
  const std::string list = vantor::text::QuoteWordList(words.Words(16));
  VANTOR_FUZZ_CHECK(list.size() >= 2 && list.front() == '[' && list.back() == ']', list);
  VANTOR_FUZZ_CHECK(ValidUtf8(list) && list.find('\n') == std::string::npos, list);
  return 0;
}
