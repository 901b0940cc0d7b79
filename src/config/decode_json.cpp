// JSON through nlohmann json. A key given twice keeps its last value.
#include <string>

#include "config/decode.h"
#include "config/decode_util.h"

namespace vantor::config {
namespace {

// Line of the first bracket that opens a level past kMaxDepth, or 0. Strings are skipped so that
// brackets inside them do not count; the parser itself judges everything else.
int TooDeepAt(std::string_view text) {
  int depth = 0;
  int line = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') ++line;
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return line;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return 0;
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1, column
// 2: "; without the tag and the words before the place, they begin as the TOML and YAML
// decoders' do ("line 1, column 2: ...").
std::string WithoutTag(std::string message) {
  if (message.starts_with("[json.exception.")) {
    auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  constexpr std::string_view kWordsBeforePlace = "parse error at ";
  if (message.starts_with(kWordsBeforePlace) &&
      message.substr(kWordsBeforePlace.size()).starts_with("line ")) {
    message.erase(0, kWordsBeforePlace.size());
  }
  return message;
}

}  // namespace

std::expected<Table, Error> DecodeJson(std::string_view text) {
  if (int line = TooDeepAt(text)) {
    return std::unexpected(detail::LineError(line, detail::TooDeep()));
  }
  try {
    Table table = Table::parse(text.begin(), text.end());
    if (!table.is_object()) return std::unexpected(Error("the top level is not an object"));
    return table;
  } catch (const Table::exception& e) {
    return std::unexpected(Error(WithoutTag(e.what())));
  }
}

}  // namespace vantor::config
