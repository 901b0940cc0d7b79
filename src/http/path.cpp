#include "http/path.h"

#include "base/ascii.h"

namespace vantor::http {
namespace {

bool keptInSegment(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EscapePathSegment(std::string_view text) {
  // Dot segments are removed by URL normalisation (in clients, proxies and servers alike), so
  // they must not appear as themselves.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInSegment(c)) {
      out += ch;
    } else {
      out += '%';
      text::AppendHex(out, c, 2, /*upper=*/true);
    }
  }
  return out;
}

}  // namespace vantor::http
