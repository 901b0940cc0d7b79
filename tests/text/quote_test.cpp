#include "text/quote.h"

#include <gtest/gtest.h>

namespace vantor::text {
namespace {

TEST(Quote, EscapesLikeTheCommandLineShowsValues) {
  struct Case {
    std::string In, Want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl\r\a\b\f\v", R"("tab\there\nnl\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},                     // bytes that are not UTF-8
      {"\xc3", R"("\xc3")"},                             // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},             // an encoded surrogate is invalid
      {"\xc0\xaf", R"("\xc0\xaf")"},                     // overlong form
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},             // overlong form of three bytes
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},     // past U+10FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},      // a printable character of four bytes
      {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},  // printable Unicode stays
      {"\xe2\x80\x8b", R"("\u200b")"},                   // zero-width space (format character)
      {"\xc2\xa0", R"("\u00a0")"},                       // no-break space is not the ASCII blank
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},           // tag character beyond the BMP
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},              // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.In), c.Want) << c.Want;
}

TEST(Quote, RuneAndWordList) {
  EXPECT_EQ(QuoteRune('z'), "'z'");
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune(1), R"('\x01')");
  EXPECT_EQ(QuoteRune(0xC3), "'\xc3\x83'");  // a byte read as a code point
  EXPECT_EQ(QuoteRune(0x85), R"('\u0085')");

  EXPECT_EQ(QuoteWordList({}), "[]");
  EXPECT_EQ(QuoteWordList({"nothing"}), "[`nothing`]");
  EXPECT_EQ(QuoteWordList({"form", "x y"}), "[`form` `x y`]");
  // Words that cannot sit between back quotes fall back to double quotes.
  EXPECT_EQ(QuoteWordList({"a`b", "tab\tok", "nl\n", "\xff"}),
            "[\"a`b\" `tab\tok` \"nl\\n\" \"\\xff\"]");
}

}  // namespace
}  // namespace vantor::text
