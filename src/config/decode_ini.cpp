// INI through inih. Every key goes into the table of its section; keys before the first section go
// into the section DEFAULT. The top level therefore holds only sections, never a setting. A
// continuation line (indented) adds a line to the value before it.
#include <ini.h>

#include <string>

#include "config/decode.h"
#include "config/decode_util.h"

namespace vantor::config {
namespace {

struct IniState {
  config::Table Table = config::Table::object();
  std::string LastSection;
  std::string LastName;
  bool HasLast = false;
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto& state = *static_cast<IniState*>(user);
  std::string section_name = *section == '\0' ? "DEFAULT" : section;
  Table& members = state.Table[section_name];
  if (!members.is_object()) members = Table::object();
  std::string text = value == nullptr ? "" : value;
  // inih reports a continuation line as the same name again, right after it.
  if (state.HasLast && state.LastSection == section_name && state.LastName == name &&
      members.contains(name)) {
    std::string& joined = members[name].get_ref<std::string&>();  // in place: no copy per line
    joined += '\n';
    joined += text;
  } else {
    members[name] = text;
  }
  state.LastSection = section_name;
  state.LastName = name;
  state.HasLast = true;
  return 1;
}

}  // namespace

std::expected<Table, Error> DecodeIni(std::string_view text) {
  // Debian's inih reads these at run time. A growing heap buffer lets a line be as long as the
  // file; with the default fixed buffer a long line would be cut into several.
  ini_use_stack = false;
  ini_allow_realloc = true;
  ini_max_line = static_cast<int>(std::min<std::size_t>(text.size() + 3, 1u << 30));
  if (ini_max_line < 200) ini_max_line = 200;

  IniState state;
  std::string owned(text);  // inih wants a NUL-terminated string
  int result = ini_parse_string(owned.c_str(), OnValue, &state);
  if (result > 0) {
    return std::unexpected(detail::LineError(result, "expected [section] or name = value"));
  }
  if (result < 0) return std::unexpected(Error("out of memory"));
  return std::move(state.Table);
}

}  // namespace vantor::config
