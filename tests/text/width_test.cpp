#include "text/width.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/terminal.h"

namespace vantor::text {
namespace {

struct WidthCase {
  const char* Name;
  std::string Text;
  std::size_t Narrow;  // ambiguous characters narrow
  std::size_t Wide;    // ambiguous characters wide (East Asian locale)
};

TEST(DisplayWidth, Table) {
  const WidthCase cases[] = {
      {"empty", "", 0, 0},
      {"ascii", "report.pdf", 10, 10},
      {"cjk ideographs", "日本語", 6, 6},
      {"hangul syllables", "한국어", 6, 6},
      {"conjoining jamo form one cluster", "\u1100\u1161\u11A8", 2, 2},
      {"fullwidth latin", "Ａｂ", 4, 4},
      {"halfwidth katakana", "ｱｲ", 2, 2},
      {"mixed", "a日b", 4, 4},
      {"combining acute after e", "e\u0301", 1, 1},
      {"several combining marks", "a\u0301\u0323\u0302b", 2, 2},
      {"lone combining mark", "\u0301", 0, 0},
      {"combining mark after a wide base", "日\u0301", 2, 2},
      {"zero width space and joiner", "a\u200B\u200Db", 2, 2},
      {"emoji", "\U0001F600", 2, 2},
      {"emoji family with zero-width joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2, 2},
      {"emoji with skin tone", "\U0001F44D\U0001F3FD", 2, 2},
      {"two emoji are two clusters", "\U0001F600\U0001F600", 4, 4},
      {"text heart with emoji selector keeps its first width", "\u2764\uFE0F", 1, 1},
      {"controls", "a\tb\r\n\a", 2, 2},
      {"colour escape", "\x1b[31mred\x1b[0m", 3, 3},
      {"colour escape with several numbers", "\x1b[1;4;38;5;208mX\x1b[m", 1, 1},
      {"line erase is no colour: its characters count", "abc\x1b[K", 5, 5},
      {"vertical bar escape likewise", "\x1b[2|ab", 5, 5},
      {"escape inside a cluster does not split it", "e\x1b[1m\u0301", 1, 1},
      {"four digits is not an escape", "\x1b[1234m", 6, 6},
      {"unterminated escape", "\x1b[31", 3, 3},
      {"empty number after semicolon", "\x1b[1;m", 4, 4},
      {"other escape counted as text", "\x1b]0;t\a", 4, 4},
      {"greek alpha is ambiguous", "\u03B1", 1, 2},
      {"precomposed e acute is ambiguous", "caf\u00E9", 4, 5},
      {"ellipsis and circled digit", "\u2026\u2460", 2, 4},
      {"ambiguous combining mark stays zero", "a\u0300", 1, 1},
      {"private use is ambiguous", "\uE000", 1, 2},
      {"invalid bytes count one each", "\xff\xfe", 2, 2},
      {"truncated sequence", "a\xc3", 2, 2},
      {"surrogate encoded in utf-8 is invalid", "\xed\xa0\x80", 3, 3},
      {"invalid byte before combining mark", "\xff\u0301", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayWidth(c.Text, false), c.Narrow) << c.Name;
    EXPECT_EQ(DisplayWidth(c.Text, true), c.Wide) << c.Name << " (East Asian locale)";
  }
}

TEST(DisplayWidth, AnyByteStringIsMeasured) {
  // A byte that does not begin a complete character counts one column; what follows is unharmed.
  for (int b = 0x80; b <= 0xff; ++b) {
    std::string alone(1, static_cast<char>(b));
    EXPECT_EQ(DisplayWidth(alone, false), 1u) << b;
    EXPECT_EQ(DisplayWidth(alone + "ab", false), 3u) << b;
  }
  // A long run of pseudo-random bytes: never more columns than bytes, never a crash.
  std::string noise;
  unsigned state = 12345;
  for (int i = 0; i < 4096; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(state >> 16));
  }
  EXPECT_LE(DisplayWidth(noise, true), noise.size() * 2);
  EXPECT_LE(DisplayWidth(noise, false), noise.size());
}

TEST(MeasureShown, AgreesWithEscapingAndDisplayWidth) {
  struct Case {
    std::string Text;
    bool Safe;
    bool OneLine;
    std::size_t Width;  // checked for safe texts of one line
  };
  const Case cases[] = {
      {"", true, true, 0},
      {"plain text", true, true, 10},
      {"a\tb", true, true, 2},
      {"two\nlines", true, false, 0},
      {"\x1b[31mred\x1b[0m", true, true, 3},  // colour escapes stay and take no columns
      {"\x1b[2K", false, true, 0},            // line erase is shown as an escape
      {"\x1b[2|", false, true, 0},
      {"\x1b[8mhidden", false, true, 0},         // a colour that would run on: a reset is added
      {"\x1b[31ma\nb\x1b[0m", false, false, 0},  // ... at the end of every line it reaches
      {"\x1b[31ma\x1b[m\nb", true, false, 0},
      {"\x1b[0m", true, true, 0},
      {"inv\xe2\x80\xae"
       "fdp",
       false, true, 0},                             // U+202E, bidirectional override
      {"\xe2\x80\x8d\xe2\x80\xaf", true, true, 1},  // U+200D, U+202F stay
      {"\x1b]0;title\x07", false, true, 0},         // any other escape is shown, not obeyed
      {"bell\x07", false, true, 0},
      {"del\x7f", false, true, 0},
      {"cr\r", false, true, 0},
      {"c1 \xc2\x9b", false, true, 0},              // U+009B
      {"stray \x9b", false, true, 0},               // a C1 control on an 8-bit terminal
      {"stray \xff", true, true, 7},                // other stray bytes stay, one column each
      {"\xe6\x97\xa5\xe6\x9c\xac", true, true, 4},  // wide
      {"e\xcc\x81 \xc3\xa9", true, true, 3},        // a combining accent joins its letter
      {"line\n\x07", false, false, 0},
  };
  for (const Case& c : cases) {
    const ShownWidth shown = MeasureShown(c.Text, false);
    EXPECT_EQ(shown.Safe, c.Safe) << c.Text;
    if (!c.Safe) continue;
    EXPECT_EQ(shown.OneLine, c.OneLine) << c.Text;
    if (c.OneLine) {
      EXPECT_EQ(shown.Width, c.Width) << c.Text;
    }
  }
  // Any bytes: safe exactly when escaping would leave the text alone, and then measured as
  // DisplayWidth measures it.
  unsigned state = 777;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int length = n % 12;
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      const unsigned r = state >> 16;
      // Mostly printable ASCII and multi-byte lead and continuation bytes, a few controls.
      text.push_back(
          static_cast<char>(r % 4 == 0 ? 0x80 + (r >> 4) % 0x80 : 0x20 + (r >> 4) % 0x60));
      if (r % 97 == 0) text.push_back(static_cast<char>((r >> 8) % 0x20));
      // Now and then a colour, a reset, a line erase or a bidirectional control.
      if (r % 31 == 0) text += "\x1b[31m";
      if (r % 37 == 0) text += "\x1b[0m";
      if (r % 41 == 0) text += "\x1b[2K";
      if (r % 43 == 0) text += "\u202e";
      if (r % 47 == 0) text += "\n";
    }
    const ShownWidth shown = MeasureShown(text, n % 2 == 0);
    EXPECT_EQ(shown.Safe, !TerminalEscaped(text).has_value()) << ::testing::PrintToString(text);
    if (shown.Safe && shown.OneLine) {
      EXPECT_EQ(shown.Width, DisplayWidth(text, n % 2 == 0)) << ::testing::PrintToString(text);
    }
    if (shown.Safe) {
      EXPECT_EQ(shown.OneLine, text.find('\n') == std::string::npos);
    }
  }
}

// The rule of DisplayWidth told the long way, one library call per step: every code point asks
// for its cluster break and its width.
std::size_t widthByTheRule(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t total = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  bool counted = false;
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t len =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (len <= 0) {
      ++total;
      ++i;
      previous = -1;
      continue;
    }
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) counted = false;
    if (previous < 0) state = 0;
    if (!counted && utf8proc_charwidth(cp) > 0) {
      total += static_cast<std::size_t>(utf8proc_charwidth(cp));
      counted = true;
    }
    previous = cp;
    i += static_cast<std::size_t>(len);
  }
  return total;
}

TEST(DisplayWidth, ShortcutsAgreeWithTheRuleForEveryKindOfCharacter) {
  // Characters of every class that cluster breaks know (plain, extending, joining, prepended,
  // spacing marks, regional indicators, pictographs, conjoining jamo), wide ones, controls and
  // stray bytes, in many short mixes.
  const std::vector<std::string> pool = {
      "a",          " ",          "\u00e9",    "\u0301",    "\u200d",    "\u0600",
      "\u0903",    "\u0915",    "\u094d",    "\U0001F1E6", "\U0001F600", "\u2764",
      "\ufe0f",    "\U0001F3FD", "\u1100",    "\u1161",    "\u11a8",    "\uac00",
      "\u65e5",    "\u00ad",    "\u200b",    "\t",        "\xff",      "\xe2\x82",
      "\u03b1",    "\u0e33",    "\U0001F468", "\u0915\u094d\u0937"};
  unsigned state = 4242;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (int i = n % 9; i > 0; --i) {
      state = state * 1103515245u + 12345u;
      text += pool[(state >> 16) % pool.size()];
    }
    ASSERT_EQ(DisplayWidth(text, false), widthByTheRule(text)) << ::testing::PrintToString(text);
  }
  // Long stretches of ASCII with one other byte or character at every place.
  for (const std::string other : {"\x1f", "\x7f", "\x80", "\xff", "\u00e9", "\u0301", "\t"}) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text(24, 'x');
      text.insert(at, other);
      ASSERT_EQ(DisplayWidth(text, false), widthByTheRule(text)) << ::testing::PrintToString(text);
    }
  }
  // Every pair of bytes that starts with a lead byte of two, well formed or not.
  for (int lead = 0xc0; lead <= 0xdf; ++lead) {
    for (int next = 0; next <= 0xff; ++next) {
      const std::string text = {'a', static_cast<char>(lead), static_cast<char>(next), 'b'};
      ASSERT_EQ(DisplayWidth(text, false), widthByTheRule(text)) << lead << " " << next;
    }
  }
}

TEST(IsEastAsianLocale, Table) {
  const struct {
    const char* Locale;
    bool EastAsian;
  } cases[] = {
      {"ja_JP.UTF-8", true},  {"ko_KR.utf8", true},        {"zh_CN.UTF-8", true},
      {"zh_TW.Big5", true},   {"ja_JP.eucJP", true},       {"ja_JP.EUC-JP", true},
      {"ja_JP.SJIS", true},   {"zh_CN.GB18030", true},     {"zh_CN.gbk", true},
      {"ko_KR.EUC-KR", true}, {"zh_HK.BIG5-HKSCS", true},  {"ja.UTF-8", true},
      {"en_US.UTF-8", false}, {"de_DE.ISO-8859-1", false}, {"C", false},
      {"POSIX", false},       {"C.UTF-8", false},          {"", false},
      {"ja_JP", false},       {"jaa_XX.UTF-8", false},     {"ja_JP.UTF-8@cjk_narrow", false},
      {"en_US.eucJP", true},  {"ja_JP.ISO-8859-1", false}, {"ja_JP.UTF-8@euro", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEastAsianLocale(c.Locale), c.EastAsian) << c.Locale;
}

// Sets the three locale variables for one test and puts the old values back afterwards.
class LocaleEnvironment : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG"};

  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  void Set(const char* all, const char* ctype, const char* lang) {
    const char* values[] = {all, ctype, lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(kNames[i], values[i], 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  std::optional<std::string> saved_[3];
};

TEST_F(LocaleEnvironment, FirstNonEmptyVariableWins) {
  Set("ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8");
  EXPECT_EQ(LocaleFromEnvironment(), "ja_JP.UTF-8");
  EXPECT_TRUE(AmbiguousWideFromEnvironment());

  Set("", "en_US.UTF-8", "ja_JP.UTF-8");
  EXPECT_EQ(LocaleFromEnvironment(), "en_US.UTF-8");
  EXPECT_FALSE(AmbiguousWideFromEnvironment());

  Set(nullptr, "", "zh_CN.UTF-8");
  EXPECT_EQ(LocaleFromEnvironment(), "zh_CN.UTF-8");
  EXPECT_TRUE(AmbiguousWideFromEnvironment());

  Set(nullptr, nullptr, nullptr);
  EXPECT_EQ(LocaleFromEnvironment(), "");
  EXPECT_FALSE(AmbiguousWideFromEnvironment());
}

}  // namespace
}  // namespace vantor::text
