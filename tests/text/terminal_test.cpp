#include "text/terminal.h"

#include <gtest/gtest.h>

#include <string>

#include "text/width.h"

namespace vantor::text {
namespace {

struct SafeCase {
  const char* name;
  std::string text;
  std::string keep;  // Styles::Keep
  std::string show;  // Styles::Show; empty: the same as `keep`
};

TEST(TerminalSafe, Table) {
  const SafeCase cases[] = {
      {"plain text is unchanged", "report 7.pdf", "report 7.pdf", ""},
      {"tab, line feed, backslash and quotes stay", "a\tb\nc \\x1b \"'", "a\tb\nc \\x1b \"'", ""},
      {"unicode stays", "日本語 é \U0001F600 \u00a0", "日本語 é \U0001F600 \u00a0", ""},
      {"empty", "", "", ""},
      {"colour and erase pass in listings", "\x1b[1;31mred\x1b[0m\x1b[K\x1b[2|",
       "\x1b[1;31mred\x1b[0m\x1b[K\x1b[2|", "\\x1b[1;31mred\\x1b[0m\\x1b[K\\x1b[2|"},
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TerminalSafe(c.text), c.keep);
    EXPECT_EQ(TerminalSafe(c.text, Styles::Show), c.show.empty() ? c.keep : c.show);
    std::string inPlace = c.text;
    MakeTerminalSafe(inPlace);
    EXPECT_EQ(inPlace, c.keep);
  }
}

// What is measured is what is written: the visible escapes count, the kept styles do not.
TEST(TerminalSafe, WidthOfTheSafeText) {
  EXPECT_EQ(DisplayWidth(TerminalSafe("\x1b]0;t\x07"
                                      "ab"),
                         false),
            12u);
  EXPECT_EQ(DisplayWidth(TerminalSafe("\x1b[31mab\x1b[0m"), false), 2u);
}

TEST(StyleEscapeLength, FindsOnlyStyles) {
  const std::string text = "x\x1b[31;1mY\x1b[K\x1b[m\x1b]0;\x07";
  EXPECT_EQ(StyleEscapeLength(text, 0), 0u);
  EXPECT_EQ(StyleEscapeLength(text, 1), 7u);
  EXPECT_EQ(StyleEscapeLength(text, 9), 3u);
  EXPECT_EQ(StyleEscapeLength(text, 12), 3u);
  EXPECT_EQ(StyleEscapeLength(text, 15), 0u);
  EXPECT_EQ(StyleEscapeLength(text, text.size()), 0u);
}

}  // namespace
}  // namespace vantor::text
