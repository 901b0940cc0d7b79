// HCL (hcl, tfvars), read by hand: the literal part of the language that a settings file uses.
//
//   name = value                  an attribute; an attribute given twice is an error
//   type "label" other { ... }    a block; it becomes table[type][label][other], and blocks with
//                                 the same type and labels merge
//   values: "text" with \n \r \t \" \\ \uNNNN \UNNNNNNNN escapes, <<EOF / <<-EOF heredocs,
//           numbers, true, false, null, [lists] and { objects } (keys with = or :)
//   comments: # and // to the end of the line, /* ... */
//
// Template sequences (${...}, %{...}) are kept as written ($${ and %%{ stand for ${ and %{);
// variables, function calls and operators are refused, since there is nothing to evaluate them
// against.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "config/decode.h"
#include "config/decode_util.h"
#include "text/quote.h"
#include "base/utf8.h"

namespace vantor::config {
namespace {

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class HclParser {
 public:
  explicit HclParser(std::string_view text) : s_(text) {}

  std::expected<Table, Error> Parse() {
    Table root = Table::object();
    if (Error err = Body(root, /*nested=*/false)) return std::unexpected(err);
    return root;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int depth_ = 0;

  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }
  void Advance() {
    if (s_[pos_] == '\n') ++line_;
    ++pos_;
  }
  // The whole UTF-8 character that starts at `at` (one byte when none does).
  std::string_view CharacterAt(std::size_t at) const {
    const std::size_t n = text::Utf8SequenceLength(s_, at);
    return s_.substr(at, n == 0 ? 1 : n);
  }
  Error Fail(std::string_view message) const { return detail::LineError(line_, message); }
  Error Fail(int line, std::string_view message) const { return detail::LineError(line, message); }

  // Skips blanks and comments; newlines too when `newlines`. A /* */ comment may hold newlines
  // either way. Fails only on an unterminated /* comment.
  Error Skip(bool newlines) {
    while (!AtEnd()) {
      char c = Peek();
      if (c == ' ' || c == '\t' || c == '\r' || (newlines && c == '\n')) {
        Advance();
      } else if (c == '#' || (c == '/' && Peek(1) == '/')) {
        while (!AtEnd() && Peek() != '\n') Advance();
      } else if (c == '/' && Peek(1) == '*') {
        int start = line_;
        Advance(), Advance();
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Advance();
        if (AtEnd()) return Fail(start, "comment opened here is not closed");
        Advance(), Advance();
      } else {
        break;
      }
    }
    return Error();
  }

  std::string Identifier() {
    std::size_t start = pos_;
    while (!AtEnd() && IsIdentChar(Peek())) Advance();
    return std::string(s_.substr(start, pos_ - start));
  }

  // What stands at the current position, for the "found ..." part of a message.
  std::string Describe() const {
    if (AtEnd()) return "the end of the file";
    char c = Peek();
    if (c == '\n') return "the end of the line";
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
      return "an unexpected character";
    }
    return fmt::format("'{}'", c);
  }

  // The items of a file (nested false) or of a block up to its closing brace.
  Error Body(Table& table, bool nested) {
    while (true) {
      if (Error err = Skip(true)) return err;
      if (AtEnd()) {
        if (nested) return Fail("a block is not closed by '}'");
        return Error();
      }
      if (Peek() == '}') {
        if (!nested) return Fail("'}' without a block to close");
        Advance();
        return Error();
      }
      if (Error err = Item(table)) return err;
    }
  }

  Error Item(Table& table) {
    int line = line_;
    std::string name;
    if (Peek() == '"') {
      auto text = QuotedString();
      if (!text) return text.error();
      name = std::move(*text);
    } else if (IsIdentStart(Peek())) {
      name = Identifier();
    } else {
      return Fail(fmt::format("expected an attribute or block name, found {}", Describe()));
    }
    if (Error err = Skip(false)) return err;
    if (Peek() == '=') {
      Advance();
      if (Error err = Skip(false)) return err;
      auto value = Value();
      if (!value) return value.error();
      if (table.contains(name)) {
        return Fail(line, fmt::format("attribute \"{}\" is given twice", name));
      }
      table[name] = std::move(*value);
      return EndOfItem();
    }
    // A block: labels, then the body.
    std::vector<std::string> path{name};
    while (Peek() != '{') {
      if (Peek() == '"') {
        auto label = QuotedString();
        if (!label) return label.error();
        path.push_back(std::move(*label));
      } else if (IsIdentStart(Peek())) {
        path.push_back(Identifier());
      } else {
        return Fail(
            fmt::format("expected '=' or a block after \"{}\", found {}", name, Describe()));
      }
      if (Error err = Skip(false)) return err;
    }
    Advance();  // '{'
    if (depth_ + static_cast<int>(path.size()) > kMaxDepth) return Fail(detail::TooDeep());
    Table* target = &table;
    for (const auto& key : path) {
      Table& next = (*target)[key];
      if (next.is_null()) next = Table::object();
      if (!next.is_object()) {
        return Fail(line, fmt::format("block \"{}\" reuses the name of an attribute", key));
      }
      target = &next;
    }
    depth_ += static_cast<int>(path.size());
    Error err = Body(*target, /*nested=*/true);
    depth_ -= static_cast<int>(path.size());
    if (err) return err;
    return EndOfItem();
  }

  // After an item: the end of the line or file, or the '}' of a one-line block.
  Error EndOfItem() {
    if (Error err = Skip(false)) return err;
    if (AtEnd() || Peek() == '\n' || Peek() == '}') return Error();
    return Fail(fmt::format("expected the end of the line, found {}", Describe()));
  }

  std::expected<Table, Error> Value() {
    char c = Peek();
    if (c == '"') {
      auto text = QuotedString();
      if (!text) return std::unexpected(text.error());
      return Table(std::move(*text));
    }
    if (c == '<' && Peek(1) == '<') return Heredoc();
    if (IsDigit(c) || (c == '-' && IsDigit(Peek(1)))) return Number();
    if (c == '[') return Nested(/*list=*/true);
    if (c == '{') return Nested(/*list=*/false);
    if (IsIdentStart(c)) {
      std::string word = Identifier();
      if (word == "true") return Table(true);
      if (word == "false") return Table(false);
      if (word == "null") return Table(nullptr);
      return std::unexpected(Fail(
          fmt::format("\"{}\" is a variable or function, which a settings file cannot use", word)));
    }
    return std::unexpected(Fail(fmt::format("expected a value, found {}", Describe())));
  }

  std::expected<Table, Error> Number() {
    std::size_t start = pos_;
    bool is_float = false;
    if (Peek() == '-') Advance();
    while (IsDigit(Peek())) Advance();
    if (Peek() == '.' && IsDigit(Peek(1))) {
      is_float = true;
      Advance();
      while (IsDigit(Peek())) Advance();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      std::size_t sign = (Peek(1) == '+' || Peek(1) == '-') ? 1 : 0;
      if (IsDigit(Peek(1 + sign))) {
        is_float = true;
        Advance();
        if (sign) Advance();
        while (IsDigit(Peek())) Advance();
      }
    }
    std::string_view text = s_.substr(start, pos_ - start);
    if (IsIdentChar(Peek()) || Peek() == '.') {
      return std::unexpected(Fail(fmt::format("malformed number starting {}", text)));
    }
    if (!is_float) {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size()) return Table(value);
      // Too large for an integer: fall through to a float, as the language's numbers are not
      // limited to 64 bits.
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
      return std::unexpected(Fail(fmt::format("number {} is out of range", text)));
    }
    return Table(value);
  }

  // A list [a, b, c] or an object { key = value, key: value }; newlines and a trailing comma are
  // allowed inside.
  std::expected<Table, Error> Nested(bool list) {
    if (depth_ >= kMaxDepth) return std::unexpected(Fail(detail::TooDeep()));
    const char close = list ? ']' : '}';
    const int open_line = line_;
    Advance();
    ++depth_;
    Table out = list ? Table::array() : Table::object();
    while (true) {
      if (Error err = Skip(true)) return std::unexpected(err);
      if (AtEnd()) {
        return std::unexpected(
            Fail(open_line, fmt::format("'{}' opened here is not closed", list ? '[' : '{')));
      }
      if (Peek() == close) break;
      if (list) {
        auto value = Value();
        if (!value) return value;
        out.push_back(std::move(*value));
      } else {
        int key_line = line_;
        std::string key;
        if (Peek() == '"') {
          auto text = QuotedString();
          if (!text) return std::unexpected(text.error());
          key = std::move(*text);
        } else if (IsIdentStart(Peek())) {
          key = Identifier();
        } else {
          return std::unexpected(Fail(fmt::format("expected a key, found {}", Describe())));
        }
        if (Error err = Skip(false)) return std::unexpected(err);
        if (Peek() != '=' && Peek() != ':') {
          return std::unexpected(
              Fail(fmt::format("expected '=' or ':' after key \"{}\", found {}", key, Describe())));
        }
        Advance();
        if (Error err = Skip(false)) return std::unexpected(err);
        auto value = Value();
        if (!value) return value;
        if (out.contains(key)) {
          return std::unexpected(Fail(key_line, fmt::format("key \"{}\" is given twice", key)));
        }
        out[key] = std::move(*value);
      }
      if (Error err = Skip(list)) return std::unexpected(err);
      if (Peek() == ',') {
        Advance();
      } else if (Peek() == close) {
        break;
      } else if (list || Peek() != '\n') {
        return std::unexpected(
            Fail(fmt::format("expected ',' or '{}', found {}", close, Describe())));
      }
    }
    Advance();  // the closing bracket
    --depth_;
    return out;
  }

  // "text" at the current position; the position ends past the closing quote.
  std::expected<std::string, Error> QuotedString() {
    const int open_line = line_;
    Advance();  // '"'
    std::string out;
    while (true) {
      if (AtEnd() || Peek() == '\n') {
        return std::unexpected(Fail(open_line, "text opened here is not closed by '\"'"));
      }
      char c = Peek();
      if (c == '"') {
        Advance();
        return out;
      }
      if (c == '\\') {
        Advance();
        if (AtEnd()) continue;  // reported as unclosed above
        char e = Peek();
        Advance();
        if (const auto plain = detail::SimpleEscape(e, "nrt\"\\")) {
          out += *plain;
          continue;
        }
        switch (e) {
          case 'u':
          case 'U': {
            const int digits = e == 'u' ? 4 : 8;
            const auto length =
                detail::AppendCodeEscape(out, s_, pos_, digits, /*join_pairs=*/false);
            if (!length && length.error() == detail::CodeEscapeFault::kDigits) {
              return std::unexpected(
                  Fail(fmt::format("\\{} must be followed by {} hexadecimal digits", e, digits)));
            }
            if (!length) return std::unexpected(Fail(fmt::format("\\{} escapes no character", e)));
            pos_ += *length;
            break;
          }
          default:
            if (e > ' ' && e < 0x7F) {
              return std::unexpected(Fail(fmt::format("unknown escape \\{}", e)));
            }
            // Any other character after the backslash is named whole and visibly.
            return std::unexpected(Fail(
                fmt::format("unknown escape \\ before {}", text::Quote(CharacterAt(pos_ - 1)))));
        }
        continue;
      }
      if ((c == '$' || c == '%') && Peek(1) == c && Peek(2) == '{') {
        out += c;  // $${ stands for a literal ${
        Advance(), Advance();
        continue;
      }
      out += c;
      Advance();
    }
  }

  // <<EOF ... EOF, or <<-EOF whose lines lose the indentation they share. The text keeps the
  // newline of its last line.
  std::expected<Table, Error> Heredoc() {
    const int open_line = line_;
    Advance(), Advance();
    bool indented = false;
    if (Peek() == '-') {
      indented = true;
      Advance();
    }
    if (!IsIdentStart(Peek())) {
      return std::unexpected(Fail("expected a name for the heredoc after <<"));
    }
    std::string marker = Identifier();
    if (Peek() == '\r') Advance();
    if (Peek() != '\n') {
      return std::unexpected(Fail(fmt::format("expected the end of the line after <<{}", marker)));
    }
    Advance();
    std::vector<std::string_view> lines;
    while (true) {
      if (AtEnd()) {
        return std::unexpected(
            Fail(open_line, fmt::format("heredoc opened here is not closed by {}", marker)));
      }
      std::size_t start = pos_;
      while (!AtEnd() && Peek() != '\n') ++pos_;
      std::string_view line = s_.substr(start, pos_ - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      std::string_view trimmed = line;
      while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
        trimmed.remove_prefix(1);
      }
      while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
        trimmed.remove_suffix(1);
      }
      if (trimmed == marker) break;  // the closing line; the position stays at its end
      lines.push_back(line);
      if (!AtEnd()) Advance();  // the newline
    }
    std::size_t cut = 0;
    if (indented) {
      cut = std::string_view::npos;
      for (auto line : lines) {
        std::size_t lead = line.find_first_not_of(" \t");
        if (lead == std::string_view::npos) continue;  // blank lines do not count
        cut = std::min(cut, lead);
      }
      if (cut == std::string_view::npos) cut = 0;
    }
    std::string out;
    for (auto line : lines) {
      out.append(line.size() > cut ? line.substr(cut) : std::string_view());
      out += '\n';
    }
    return Table(std::move(out));
  }
};

}  // namespace

std::expected<Table, Error> DecodeHcl(std::string_view text) { return HclParser(text).Parse(); }

}  // namespace vantor::config
