// Display width: how many terminal columns a text takes.
//
// The text is read as UTF-8 and split into user-perceived characters (grapheme clusters); each
// cluster counts the width of its first code point that has one: 2 for East Asian wide and
// full-width characters, 0 for controls, combining marks and other zero-width characters, 1 for
// the rest. Characters of ambiguous East Asian width count 2 only when asked (an East Asian
// locale). Colour escapes (ESC "[" numbers "m", the only escapes a shown text keeps) count
// nothing, and each byte that is not valid UTF-8 counts 1, so any byte string can be measured.
// Measure a text as it is shown, after TerminalSafe: every other escape is then the visible
// characters it was turned into (\x1b[2K counts 7).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::text {

// Columns of `text`; `ambiguousWide` makes ambiguous-width characters count 2.
std::size_t DisplayWidth(std::string_view text, bool ambiguous_wide);

// A text measured for showing it as it is, in one scan: whether it is safe for a terminal as it
// stands (TerminalEscaped with Styles::Keep would leave it alone: no escape but colours, no
// bidirectional control, no colour still in effect at the end of a line), whether it has no line
// feed, and then its DisplayWidth. `width` is meaningful only for a safe text of one line.
struct ShownWidth {
  bool Safe = true;
  bool OneLine = true;
  std::size_t Width = 0;
};
ShownWidth MeasureShown(std::string_view text, bool ambiguous_wide);

// True for a locale name whose terminals draw ambiguous-width characters two columns wide:
// language ja, ko or zh with a UTF-8 codeset, or any CJK multibyte codeset (EUC-JP, Shift_JIS,
// GBK, GB18030, Big5, EUC-KR, ...). The modifier "@cjk_narrow" opts out. A name without a
// codeset is not guessed at and gives false.
bool IsEastAsianLocale(std::string_view locale);

// The locale name that governs character classes: the first non-empty one of the environment
// variables LC_ALL, LC_CTYPE and LANG, or "" when none is set. The one place that reads them.
std::string LocaleFromEnvironment();

// IsEastAsianLocale(LocaleFromEnvironment()).
bool AmbiguousWideFromEnvironment();

}  // namespace vantor::text
