// Text from outside (a server's answer, a name someone else chose) made safe to write to a
// terminal: it is shown, never obeyed.
//
// Every control character is written as the escape that Quote uses for it: ESC as \x1b, the other
// C0 controls as \r, \b, \x07 and the like, DEL as \x7f, the C1 controls as \u009b. Tab and line
// feed stay, since tables and multi-line values are built from them. The bidirectional controls
// and separators, which reorder or break the text around them, are written as escapes too
// (\u202e; see IsBidiControl). A byte that is not valid UTF-8 and would be a C1 control on an
// 8-bit terminal (0x80 to 0x9f) is written as \x9b; other stray bytes stay as they are. Text
// without any of these comes back byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::text {

// What happens to colour escapes (SGR: ESC "[" numbers "m", see StyleEscapeLength), the only
// escapes that can be let through: they change how text looks, not where it goes.
enum class Styles {
  // Listings and detail views: colour escapes pass. So that a colour cannot reach any text after
  // the one it came in, kResetStyles is put at the end of every line of the text in which a
  // kept colour is still in effect there (a text that resets its own colours is left as it is).
  Keep,
  Show,  // everything else: written as \x1b[31m like any other escape
};

// The reset put after a text whose colours would run on.
inline constexpr std::string_view kResetStyles = "\x1b[0m";

std::string TerminalSafe(std::string_view text, Styles styles = Styles::Keep);
// The escaped text, or nothing when `text` is safe as it is (so a clean text is never copied).
std::optional<std::string> TerminalEscaped(std::string_view text, Styles styles = Styles::Keep);
// The same in place; leaves `text` untouched (no copy) when nothing needs escaping.
void MakeTerminalSafe(std::string& text, Styles styles = Styles::Keep);

// Traffic dumps: as Styles::Show, except that carriage returns stay as well, since the lines of
// HTTP end in CR LF. Nothing when `text` is safe as it is.
std::optional<std::string> DumpEscaped(std::string_view text);

// Length of the colour escape that starts at text[pos], or 0 when none starts there: ESC "[",
// optionally numbers of one to three digits separated by ";", then "m". Every other escape
// (line erase "K" among them) is shown, never passed.
std::size_t StyleEscapeLength(std::string_view text, std::size_t pos);

// True when the colour escape `escape` (as StyleEscapeLength found it) ends every style: no
// numbers, or only zeros (ESC[m, ESC[0m, ESC[0;00m).
bool EndsStyles(std::string_view escape);

// U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069 (the bidirectional marks,
// embeddings, overrides and isolates) and U+2028, U+2029 (the line and paragraph separators).
constexpr bool IsBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace vantor::text
