#include "api/disposition.h"

#include <optional>
#include <utility>

#include "base/ascii.h"

namespace vantor::api {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 2045 token characters: printable ASCII except blanks and the tspecials.
bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7f) return false;
  constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) == std::string_view::npos;
}

// Splits off the leading run of token characters.
std::pair<std::string_view, std::string_view> Token(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && IsTokenChar(text[n])) ++n;
  return {text.substr(0, n), text.substr(n)};
}

Error CheckType(std::string_view type) {
  auto [first, rest] = Token(type);
  if (first.empty()) return Error("mime: no media type");
  if (rest.empty()) return {};
  if (rest.front() != '/') return Error("mime: expected slash after first token");
  auto [second, after] = Token(rest.substr(1));
  if (second.empty()) return Error("mime: expected token after slash");
  if (!after.empty()) return Error("mime: unexpected content after media subtype");
  return {};
}

struct Value {
  std::string Text;
  std::string_view Rest;
};

// A token or a quoted string; nullopt when neither is there. A quoted string ends at its closing
// quote; a line break inside one, or no closing quote, makes it invalid.
std::optional<Value> ReadValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() != '"') {
    auto [token, rest] = Token(text);
    if (token.empty()) return std::nullopt;
    return Value{std::string(token), rest};
  }
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return Value{std::move(out), text.substr(i + 1)};
    if (c == '\r' || c == '\n') return std::nullopt;
    if (c == '\\' && i + 1 < text.size()) {
      ++i;
      if (text[i] == '\r' || text[i] == '\n') return std::nullopt;
    }
    out += text[i];
  }
  return std::nullopt;
}

struct Param {
  std::string Name;  // lower case
  std::string Value;
  std::string_view Rest;
};

// "; name = value" at the start of `text`.
std::optional<Param> ReadParam(std::string_view text) {
  std::string_view rest = TrimLeft(text);
  if (rest.empty() || rest.front() != ';') return std::nullopt;
  rest = TrimLeft(rest.substr(1));
  auto [name, after_name] = Token(rest);
  if (name.empty()) return std::nullopt;
  rest = TrimLeft(after_name);
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  auto value = ReadValue(TrimLeft(rest.substr(1)));
  if (!value) return std::nullopt;
  return Param{text::AsciiLower(name), std::move(value->Text), value->Rest};
}

// Undoes %XX escapes; nullopt for a "%" without two hex digits.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = text::HexDigitValue(text[i + 1]);
    const int low = text::HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// charset'language'escaped-text, for the charsets whose bytes we take as they are.
std::optional<std::string> DecodeExtended(std::string_view text) {
  const std::size_t first = text.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = text::AsciiLower(text.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return Unescape(text.substr(second + 1));
}

// The value of `base` from its extended pieces (`base*`, or `base*0`, `base*1`, ...); nullopt
// when they give none.
std::optional<std::string> JoinExtended(const std::string& base,
                                        const std::map<std::string, std::string>& pieces) {
  if (auto whole = pieces.find(base + "*"); whole != pieces.end()) {
    return DecodeExtended(whole->second);
  }
  std::string joined;
  bool any = false;
  for (std::size_t n = 0;; ++n) {
    const std::string plain = base + "*" + std::to_string(n);
    if (auto piece = pieces.find(plain); piece != pieces.end()) {
      joined += piece->second;
      any = true;
      continue;
    }
    auto piece = pieces.find(plain + "*");
    if (piece == pieces.end()) break;
    any = true;
    // Only the first piece names the charset; the others are escaped text alone. A piece that
    // cannot be decoded adds nothing.
    auto decoded = n == 0 ? DecodeExtended(piece->second) : Unescape(piece->second);
    if (decoded) joined += *decoded;
  }
  if (!any) return std::nullopt;
  return joined;
}

}  // namespace

std::expected<Disposition, Error> ParseDisposition(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  const std::string_view type = Trim(value.substr(0, semicolon));
  if (auto err = CheckType(type)) return std::unexpected(err);
  Disposition result;
  result.Type = text::AsciiLower(type);
  if (semicolon == std::string_view::npos) return result;

  // Extended pieces, by the name before their first "*".
  std::map<std::string, std::map<std::string, std::string>> extended;
  std::string_view rest = value.substr(semicolon);
  while (!(rest = TrimLeft(rest)).empty()) {
    auto param = ReadParam(rest);
    if (!param) {
      if (Trim(rest) == ";") break;  // a trailing semicolon
      return std::unexpected(Error("mime: invalid media parameter"));
    }
    std::map<std::string, std::string>* into = &result.Params;
    if (const std::size_t star = param->Name.find('*'); star != std::string::npos) {
      into = &extended[param->Name.substr(0, star)];
    }
    if (auto [slot, added] = into->try_emplace(param->Name, param->Value);
        !added && slot->second != param->Value) {
      return std::unexpected(Error("mime: duplicate parameter name"));
    }
    rest = param->Rest;
  }
  for (const auto& [base, pieces] : extended) {
    if (auto joined = JoinExtended(base, pieces)) result.Params[base] = std::move(*joined);
  }
  return result;
}

}  // namespace vantor::api
