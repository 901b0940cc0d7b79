// TOML through toml++. The library limits nested arrays and inline tables itself, but dotted keys
// and table headers ([a.b.c]) build nested tables that it walks recursively without a limit, so a
// line with too many dots is refused before the library sees the text.
#include <toml++/toml.h>

#include <sstream>
#include <string>

#include "config/decode.h"
#include "config/decode_util.h"

namespace vantor::config {
namespace {

// Line whose dots outside strings and comments exceed kMaxDepth, or 0. A key cannot span lines,
// so this bounds the nesting that any one key or header adds. (It also counts the dots of
// floats, so a line of more than kMaxDepth floats is refused too; no configuration has one.)
int TooManyDotsAt(std::string_view text) {
  int line = 1;
  int dots = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto newline = [&] {
    ++line;
    dots = 0;
  };
  while (i < n) {
    char c = text[i];
    if (c == '\n') {
      newline();
      ++i;
    } else if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      const bool multi = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      const std::string_view close = multi ? text.substr(i, 3) : text.substr(i, 1);
      i += close.size();
      while (i < n) {
        if (text[i] == '\n') {
          if (!multi) break;  // the parser reports the open string
          newline();
          ++i;
        } else if (c == '"' && text[i] == '\\') {
          i += 2;
        } else if (text.substr(i, close.size()) == close) {
          i += close.size();
          break;
        } else {
          ++i;
        }
      }
    } else {
      if (c == '.' && ++dots > kMaxDepth) return line;
      ++i;
    }
  }
  return 0;
}

std::expected<Table, Error> Convert(const toml::node& node, int depth) {
  if (depth > kMaxDepth) return std::unexpected(Error(detail::TooDeep()));
  if (const auto* table = node.as_table()) {
    Table out = Table::object();
    for (const auto& [key, member] : *table) {
      auto value = Convert(member, depth + 1);
      if (!value) return value;
      out[std::string(key.str())] = std::move(*value);
    }
    return out;
  }
  if (const auto* array = node.as_array()) {
    Table out = Table::array();
    for (const auto& member : *array) {
      auto value = Convert(member, depth + 1);
      if (!value) return value;
      out.push_back(std::move(*value));
    }
    return out;
  }
  if (const auto* text = node.as_string()) return Table(text->get());
  if (const auto* integer = node.as_integer()) return Table(integer->get());
  if (const auto* number = node.as_floating_point()) return Table(number->get());
  if (const auto* boolean = node.as_boolean()) return Table(boolean->get());
  // Dates and times become their TOML text, e.g. 1979-05-27T07:32:00Z.
  std::ostringstream out;
  if (const auto* date = node.as_date()) {
    out << *date;
  } else if (const auto* time = node.as_time()) {
    out << *time;
  } else if (const auto* moment = node.as_date_time()) {
    out << *moment;
  }
  return Table(out.str());
}

}  // namespace

std::expected<Table, Error> DecodeToml(std::string_view text) {
  if (int line = TooManyDotsAt(text)) {
    return std::unexpected(detail::LineError(line, detail::TooDeep()));
  }
  try {
    toml::table table = toml::parse(text);
    return Convert(table, 0);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return std::unexpected(
        Error(fmt::format("line {}, column {}: {}", where.line, where.column, e.description())));
  }
}

}  // namespace vantor::config
