// dotenv files (dotenv, env), read by hand: KEY=value lines, optionally prefixed by "export".
//
//   KEY=plain value    blanks around it dropped; " #" or a tab and '#' start a comment
//   KEY='text'         taken literally, may span lines
//   KEY="text"         escapes \n \r \t \" \\ \$ resolved (another escaped character keeps its
//                      backslash), may span lines
//   # comment          whole-line comments and blank lines are skipped
//
// Nothing is expanded from the environment: a file says what it means. A key given twice keeps
// its last value.
#include <string>

#include "config/decode.h"
#include "config/decode_util.h"

namespace vantor::config {
namespace {

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

class DotenvParser {
 public:
  explicit DotenvParser(std::string_view text) : s_(text) {}

  std::expected<Table, Error> Parse() {
    Table table = Table::object();
    while (pos_ < s_.size()) {
      SkipBlanks();
      if (AtLineEnd()) {
        NextLine();
        continue;
      }
      if (Peek() == '#') {
        SkipToLineEnd();
        NextLine();
        continue;
      }
      if (s_.substr(pos_).starts_with("export") && pos_ + 6 < s_.size() && IsBlank(s_[pos_ + 6])) {
        pos_ += 6;
        SkipBlanks();
      }
      std::size_t start = pos_;
      while (pos_ < s_.size() && IsKeyChar(Peek())) ++pos_;
      std::string key(s_.substr(start, pos_ - start));
      if (key.empty()) return Fail("expected a variable name");
      SkipBlanks();
      if (Peek() != '=') return Fail(fmt::format("expected '=' after {}", key));
      ++pos_;
      SkipBlanks();
      auto value = Value();
      if (!value) return std::unexpected(value.error());
      table[key] = std::move(*value);
      NextLine();
    }
    return table;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;

  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool AtLineEnd() const {
    return pos_ >= s_.size() || Peek() == '\n' ||
           (Peek() == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n');
  }
  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(Peek())) ++pos_;
  }
  void SkipToLineEnd() {
    while (!AtLineEnd()) ++pos_;
  }
  // Steps over the line end at the position, if any.
  void NextLine() {
    if (Peek() == '\r') ++pos_;
    if (Peek() == '\n') {
      ++pos_;
      ++line_;
    }
  }
  std::unexpected<Error> Fail(std::string_view message) const {
    return std::unexpected(detail::LineError(line_, message));
  }

  std::expected<std::string, Error> Value() {
    char quote = Peek();
    if (quote != '"' && quote != '\'') {
      std::size_t start = pos_;
      std::size_t end = pos_;
      while (!AtLineEnd()) {
        // The blank before '#' may be the one after '=': "KEY= # note" is empty.
        if (Peek() == '#' && pos_ > 0 && IsBlank(s_[pos_ - 1])) break;
        ++pos_;
        if (!IsBlank(s_[pos_ - 1])) end = pos_;
      }
      std::string value(s_.substr(start, end - start));
      if (!value.empty() && value.back() == '\r') value.pop_back();
      SkipToLineEnd();
      return value;
    }
    const int open_line = line_;
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) {
        return std::unexpected(detail::LineError(
            open_line, fmt::format("value opened with {} here is not closed", quote)));
      }
      char c = s_[pos_++];
      if (c == quote) break;
      if (c == '\n') ++line_;
      if (c == '\\' && quote == '"' && pos_ < s_.size()) {
        char e = s_[pos_++];
        if (const auto plain = detail::SimpleEscape(e, "nrt\"\\$")) {
          out += *plain;
        } else {
          out += '\\';
          out += e;
          if (e == '\n') ++line_;
        }
        continue;
      }
      out += c;
    }
    SkipBlanks();
    if (Peek() == '#') SkipToLineEnd();
    if (!AtLineEnd() && Peek() != '\r') {
      return Fail(fmt::format("unexpected text after the closing {}", quote));
    }
    if (Peek() == '\r') ++pos_;
    return out;
  }
};

}  // namespace

std::expected<Table, Error> DecodeDotenv(std::string_view text) {
  return DotenvParser(text).Parse();
}

}  // namespace vantor::config
