// Text from outside (a server's answer, a name someone else chose) made safe to write to a
// terminal: it is shown, never obeyed.
//
// Every control character is written as the escape that Quote uses for it: ESC as \x1b, the other
// C0 controls as \r, \b, \x07 and the like, DEL as \x7f, the C1 controls as \u009b. Tab and line
// feed stay, since tables and multi-line values are built from them. A byte that is not valid
// UTF-8 and would be a C1 control on an 8-bit terminal (0x80 to 0x9f) is written as \x9b; other
// stray bytes stay as they are. Text without any of these comes back byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::text {

// What happens to the colour and line-erase escapes that display widths already measure as
// nothing (see StyleEscapeLength).
enum class Styles {
  Keep,  // listings and detail views: they pass unchanged
  Show,  // everything else: written as \x1b[31m like any other escape
};

std::string TerminalSafe(std::string_view text, Styles styles = Styles::Keep);
// The escaped text, or nothing when `text` is safe as it is (so a clean text is never copied).
std::optional<std::string> TerminalEscaped(std::string_view text, Styles styles = Styles::Keep);
// The same in place; leaves `text` untouched (no copy) when nothing needs escaping.
void MakeTerminalSafe(std::string& text, Styles styles = Styles::Keep);

// Length of the colour or line-erase escape that starts at text[pos], or 0 when none starts
// there: ESC "[", optionally numbers of one to three digits separated by ";", then "m", "K" or
// "|".
std::size_t StyleEscapeLength(std::string_view text, std::size_t pos);

}  // namespace vantor::text
