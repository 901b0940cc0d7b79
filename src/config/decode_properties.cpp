// The properties format (properties, props, prop), read by hand after the classic definition:
// one key and value per logical line, separated by '=', ':' or white space; '#' and '!' start
// comment lines; a line ending in an odd number of backslashes continues on the next one (whose
// leading blanks are dropped); escapes \t \n \r \f and \uXXXX (surrogate pairs joined), any other
// escaped character stands for itself. The file is UTF-8. A key given twice keeps its last value.
#include <algorithm>
#include <string>

#include "config/decode.h"
#include "config/decode_util.h"

namespace vantor::config {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// The escapes of `raw` resolved.
std::expected<std::string, std::string> Unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\' || i + 1 == raw.size()) {
      out += c;
      continue;
    }
    char e = raw[++i];
    if (e != 'u') {
      out += detail::SimpleEscape(e, "tnrf").value_or(e);
      continue;
    }
    const auto length = detail::AppendCodeEscape(out, raw, i + 1, 4, /*join_pairs=*/true);
    if (!length) {
      return std::unexpected(length.error() == detail::CodeEscapeFault::kDigits
                                 ? "malformed \\uXXXX escape"
                                 : "\\u escape of a lone surrogate");
    }
    i += *length;
  }
  return out;
}

// Number of backslashes that `text` ends in.
std::size_t TrailingBackslashes(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == '\\') ++n;
  return n;
}

}  // namespace

std::expected<Table, Error> DecodeProperties(std::string_view text) {
  Table table = Table::object();
  std::size_t pos = 0;
  int line = 0;
  // The next natural line, without its terminator (\n, \r or \r\n).
  auto next_line = [&](std::string_view& out) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    out = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size() && text[pos] == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    } else if (pos < text.size()) {
      ++pos;  // '\n'
    }
    ++line;
    return true;
  };
  std::string_view natural;
  while (next_line(natural)) {
    std::size_t start = 0;
    while (start < natural.size() && IsBlank(natural[start])) ++start;
    natural.remove_prefix(start);
    if (natural.empty() || natural[0] == '#' || natural[0] == '!') continue;
    const int first_line = line;
    std::string logical(natural);
    // Kept up to date as lines are joined, so that a long run of backslashes spread over many
    // lines is not counted again for every line.
    std::size_t trailing = TrailingBackslashes(logical);
    while (trailing % 2 == 1) {
      logical.pop_back();
      --trailing;
      std::string_view more;
      if (!next_line(more)) break;
      std::size_t lead = 0;
      while (lead < more.size() && IsBlank(more[lead])) ++lead;
      more.remove_prefix(lead);
      std::size_t run = TrailingBackslashes(more);
      trailing = run == more.size() ? trailing + run : run;
      logical.append(more);
    }

    std::size_t key_end = 0;
    while (key_end < logical.size()) {
      char c = logical[key_end];
      if (c == '\\') {
        key_end += 2;
        continue;
      }
      if (c == '=' || c == ':' || IsBlank(c)) break;
      ++key_end;
    }
    key_end = std::min(key_end, logical.size());
    std::size_t value_start = key_end;
    while (value_start < logical.size() && IsBlank(logical[value_start])) ++value_start;
    if (value_start < logical.size() &&
        (logical[value_start] == '=' || logical[value_start] == ':')) {
      ++value_start;
      while (value_start < logical.size() && IsBlank(logical[value_start])) ++value_start;
    }
    auto key = Unescape(std::string_view(logical).substr(0, key_end));
    if (!key) return std::unexpected(detail::LineError(first_line, key.error()));
    auto value = Unescape(std::string_view(logical).substr(value_start));
    if (!value) return std::unexpected(detail::LineError(first_line, value.error()));
    table[*key] = std::move(*value);
  }
  return table;
}

}  // namespace vantor::config
