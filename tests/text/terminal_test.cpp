/*
 * Raw strings go through the escaping functions and must come out byte for byte as the tables say.
 * TerminalSafe is checked in both style modes and against MakeTerminalSafe, which changes its
 * argument in place; some of its results then go to DisplayWidth, so the columns measured are
 * those of the escaped text. DumpEscaped has its own table because it treats line ends and colours
 * differently. The last two tests cover the helpers that find a style escape at an offset and tell
 * a reset from other styles.
 */
#include "text/terminal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/width.h"

namespace vantor::text {
namespace {

// An empty Show falls back to Keep, so a row cannot ask for an empty result in that mode unless
// Keep is empty too.
struct SafeCase {
  const char* Name;
  std::string Text;
  std::string Keep;  // Styles::Keep
  std::string Show;  // Styles::Show; empty: the same as `keep`
};

TEST(TerminalSafe, Table) {
  // In the row with three line feeds a reset goes in before the first and the third, where a style
  // is still open, but not before the second, whose line has already reset itself. The stray byte
  // 0x9b and "31m" are separate literals because a hex escape takes in all the hex digits that
  // follow it.
  const SafeCase cases[] = {
      {"plain text is unchanged", "report 7.pdf", "report 7.pdf", ""},
      {"tab, line feed, backslash and quotes stay", "a\tb\nc \\x1b \"'", "a\tb\nc \\x1b \"'", ""},
      {"unicode stays", "日本語 é \U0001F600 \u00a0", "日本語 é \U0001F600 \u00a0", ""},
      {"empty", "", "", ""},
      {"colour that resets itself passes in listings", "\x1b[1;31mred\x1b[0m",
       "\x1b[1;31mred\x1b[0m", "\\x1b[1;31mred\\x1b[0m"},
      {"ESC[m and zeros reset too", "\x1b[4mu\x1b[m \x1b[1mb\x1b[0;00m",
       "\x1b[4mu\x1b[m \x1b[1mb\x1b[0;00m", "\\x1b[4mu\\x1b[m \\x1b[1mb\\x1b[0;00m"},
      {"colour that would run on is reset", "\x1b[31mred", "\x1b[31mred\x1b[0m", "\\x1b[31mred"},
      {"a reset before the last colour does not end it", "\x1b[0m\x1b[38;5;0mx",
       "\x1b[0m\x1b[38;5;0mx\x1b[0m", "\\x1b[0m\\x1b[38;5;0mx"},
      {"every line a colour would leave gets its reset", "\x1b[31ma\nb\x1b[1mc\x1b[0m\nd\x1b[2m\n",
       "\x1b[31ma\x1b[0m\nb\x1b[1mc\x1b[0m\nd\x1b[2m\x1b[0m\n",
       "\\x1b[31ma\nb\\x1b[1mc\\x1b[0m\nd\\x1b[2m\n"},
      {"line erase and vertical bar are shown", "a\x1b[K\x1b[2K\x1b[2|", "a\\x1b[K\\x1b[2K\\x1b[2|",
       ""},
      {"erase, then conceal up to the reset", "x\x1b[2Khidden\x1b[8mconcealed",
       "x\\x1b[2Khidden\x1b[8mconcealed\x1b[0m", "x\\x1b[2Khidden\\x1b[8mconcealed"},
      {"bidirectional override", "inv\u202efdp.exe", "inv\\u202efdp.exe", ""},
      {"every bidirectional control and separator",
       "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u2028\u2029",
       "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069"
       "\\u2028\\u2029",
       ""},
      {"their neighbours stay", "\u200d\u2027\u202f\u2065\u206a", "\u200d\u2027\u202f\u2065\u206a",
       ""},
      {"window title (OSC 0)", "\x1b]0;owned\x07x", "\\x1b]0;owned\\ax", ""},
      {"hyperlink (OSC 8)", "\x1b]8;;http://h\x1b\\a\x1b]8;;\x1b\\",
       "\\x1b]8;;http://h\\x1b\\a\\x1b]8;;\\x1b\\", ""},
      {"clipboard write (OSC 52)", "\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\a", ""},
      {"device control string", "\x1bP+q\x1b\\", "\\x1bP+q\\x1b\\", ""},
      {"cursor movement is not a style", "\x1b[2J\x1b[H\x1b[1A", "\\x1b[2J\\x1b[H\\x1b[1A", ""},
      {"style with four digits is not one", "\x1b[1234m", "\\x1b[1234m", ""},
      {"lone escape at the end", "a\x1b", "a\\x1b", ""},
      {"carriage return and backspace", "ok\rbad\b", "ok\\rbad\\b", ""},
      {"other C0 controls and DEL", std::string("\x00\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f", ""},
      {"C1 controls as UTF-8", "a\u009b31mb\u0085", "a\\u009b31mb\\u0085", ""},
      {"stray C1 byte",
       "a\x9b"
       "31m",
       "a\\x9b31m", ""},
      {"other stray bytes stay", "\xff\xe9t\xc3", "\xff\xe9t\xc3", ""},
  };
  for (const SafeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TerminalSafe(c.Text), c.Keep);
    EXPECT_EQ(TerminalSafe(c.Text, Styles::Show), c.Show.empty() ? c.Keep : c.Show);
    std::string in_place = c.Text;
    MakeTerminalSafe(in_place);
    EXPECT_EQ(in_place, c.Keep);
  }
}

// What is measured is what is written: the visible escapes count, the kept styles do not.
TEST(TerminalSafe, WidthOfTheSafeText) {
  // The escape becomes \x1b]0;t\a, ten columns of plain text, and "ab" adds two. The literal is
  // split because \x07ab would be read as one hex escape.
  EXPECT_EQ(DisplayWidth(TerminalSafe("\x1b]0;t\x07"
                                      "ab"),
                         false),
            12u);
  EXPECT_EQ(DisplayWidth(TerminalSafe("\x1b[31mab\x1b[0m"), false), 2u);
  EXPECT_EQ(DisplayWidth(TerminalSafe("x\x1b[2Kab\x1b[8mcd"), false), 12u);  // x\x1b[2Kab, cd
  EXPECT_EQ(DisplayWidth(TerminalSafe("a\u202eb"), false), 8u);
}

// Dumps keep the line ends of HTTP, and show every other control, colours included.
TEST(DumpEscaped, Table) {
  // The row with a NUL byte passes its length, 6, since a C string would end at the NUL; U+009B
  // takes two of those bytes.
  const struct {
    const char* Name;
    std::string Text;
    std::optional<std::string> Shown;  // nothing: unchanged
  } cases[] = {
      {"header lines", "HTTP/1.1 200 OK\r\nX-A: b\tc\r\n\r\n", std::nullopt},
      {"title and clear screen in a header", "X-Evil: \x1b]0;PWNED\x07\x1b[2J\r\n",
       "X-Evil: \\x1b]0;PWNED\\a\\x1b[2J\r\n"},
      {"clipboard write in a body", "{\"m\":\"\x1b]52;c;aGk=\x07\"}",
       "{\"m\":\"\\x1b]52;c;aGk=\\a\"}"},
      {"colours are shown", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"other controls", std::string("\x00\b\x7f\u009b\x9b", 6), "\\x00\\b\\x7f\\u009b\\x9b"},
      {"bidirectional controls", "a\u202eb\u2029", "a\\u202eb\\u2029"},
      {"other bytes stay", "\xff\xfe \u00e9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Comparing optionals tells unchanged text from escaped text: a returned copy of the same text
    // would fail the rows that expect nothing.
    EXPECT_EQ(DumpEscaped(c.Text), c.Shown);
  }
}

TEST(StyleEscapeLength, FindsOnlyStyles) {
  // The offsets used below: x is at 0, the first style fills 1 to 7, Y is at 8, the line erase
  // starts at 9, the bare reset at 12 and the title sequence at 15.
  const std::string text = "x\x1b[31;1mY\x1b[K\x1b[m\x1b]0;\x07";
  EXPECT_EQ(StyleEscapeLength(text, 0), 0u);
  EXPECT_EQ(StyleEscapeLength(text, 1), 7u);
  EXPECT_EQ(StyleEscapeLength(text, 9), 0u);  // line erase is no style
  EXPECT_EQ(StyleEscapeLength(text, 12), 3u);
  EXPECT_EQ(StyleEscapeLength(text, 15), 0u);
  // An offset equal to the size is a permitted argument and finds nothing.
  EXPECT_EQ(StyleEscapeLength(text, text.size()), 0u);
  EXPECT_EQ(StyleEscapeLength("\x1b[2|", 0), 0u);
}

TEST(EndsStyles, OnlyNothingOrZeros) {
  // Printing from the second character keeps the raw escape byte out of the failure message, which
  // could otherwise restyle the terminal.
  for (const char* reset : {"\x1b[m", "\x1b[0m", "\x1b[00;0m", "\x1b[000m"}) {
    EXPECT_TRUE(EndsStyles(reset)) << reset + 1;
  }
  // One parameter that is not zero is enough to make it no reset, wherever the zeros stand: 0;31
  // starts with one, 38;5;0 ends with one, and 10 merely contains the digit.
  for (const char* style : {"\x1b[8m", "\x1b[0;31m", "\x1b[38;5;0m", "\x1b[10m"}) {
    EXPECT_FALSE(EndsStyles(style)) << style + 1;
  }
}

}  // namespace
}  // namespace vantor::text
