/*
 * Checks JsonIndex, which records the offset at which each token of a JSON text starts, plus an
 * end entry, and reports the errors that can be seen without knowing the grammar. Fixed tables
 * cover known texts and errors. Random documents from Generator carry their own list of token
 * starts, and nlohmann's parser decides whether mangled copies are still valid. The three builds,
 * Build, BuildNarrow and BuildSerial, must agree on errors and positions for the same bytes. The
 * random engines have constant seeds, so a failing round comes back on the next run.
 */
#include "common/json_index.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace vantor::common {
namespace {

// Copies the token starts without the end entry, since last() points at that entry and a range
// stops before it.
std::vector<std::uint32_t> positions(const JsonIndex& index) {
  return {index.first(), index.last()};
}

// The tokens listed leave out the end entry, which the test checks separately.
struct IndexCase {
  const char* about;
  std::string text;
  std::vector<std::uint32_t> tokens;
};

// A token starts at a structural character, at the opening quote of a string or at the first byte
// of a bare run. In {"a":1} these are 0, 1, 4, 5 and 6, and the closing quote at 3 is none. Order
// and meaning are not judged, so "true false" is indexed without an error. In 1"a"2 the quote
// continues the run begun at 0, and the next start is 4, after the string closes.
TEST(JsonIndex, FindsEveryTokenStart) {
  const std::vector<IndexCase> cases = {
      {"object", R"({"a":1})", {0, 1, 4, 5, 6}},
      {"numbers and blanks", "[1, 2.5e3 ,-0]", {0, 1, 2, 4, 10, 11, 13}},
      {"literals", "true false\tnull", {0, 5, 11}},
      {"every blank", " \t\n\r{ }\r\n", {4, 6}},
      {"escaped quote and backslash", R"(["a\"b\\",1])", {0, 1, 9, 10, 11}},
      {"structural characters inside strings", R"({"a{[,:]}":"}"})", {0, 1, 10, 11, 14}},
      {"escapes of every kind", R"(["\/\b\f\n\r\t\u00e9\ud83c\udf89"])", {0, 1, 33}},
      {"a quote right after a bare run belongs to it", R"(1"a"2)", {0, 4}},
      {"text right after a string starts a token", R"("a"b)", {0, 3}},
      {"a blank splits a bare run", "tru e", {0, 4}},
      {"an escaped quote outside strings opens none", R"(\"x)", {0}},
      {"an escaped backslash outside strings leaves the quote", R"(\\"x")", {0}},
      {"a control byte outside strings is bare text", "[1]\x01", {0, 1, 2, 3}},
      {"UTF-8 in strings",
       "[\"\xC3\xA9\",\"\xE5\x86\x99\",\"\xF0\x9F\x8E\x89\"]",
       {0, 1, 5, 6, 11, 12, 18}},
      {"UTF-8 outside strings", "[\xC3\xA9]", {0, 1, 3}},
      {"the largest code point", "\"\xF4\x8F\xBF\xBF\"", {0}},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.about);
    JsonIndex index;
    ASSERT_EQ(index.Build(c.text), IndexError::None);
    EXPECT_EQ(positions(index), c.tokens);
    // Reading through last() is allowed because the end entry is stored there. It holds the text
    // size, so the last token also has a bound.
    EXPECT_EQ(*index.last(), c.text.size());  // the end entry
  }
}

struct ErrorCase {
  const char* about;
  std::string text;
  IndexError error;
};

// When a text has several faults, their kind decides and not their place: an unclosed string comes
// before a control character, and that before invalid UTF-8. The last three rows fix this order.
// Faults of grammar, such as a missing comma, do not belong here.
TEST(JsonIndex, ReportsWhatTheFirstPassCanTell) {
  using enum IndexError;
  const std::vector<ErrorCase> cases = {
      {"no text", "", Empty},
      {"blanks only", " \r\n\t ", Empty},
      {"unclosed string", R"(["abc)", UnclosedString},
      {"unclosed by an escaped quote", R"(["a\")", UnclosedString},
      {"a quote after a bare run still opens a string", R"(1"a)", UnclosedString},
      {"control character", "[\"a\x01\"]", ControlCharacter},
      {"tab in a string", "[\"a\tb\"]", ControlCharacter},
      {"control character after a backslash", "[\"\\\x1F\"]", ControlCharacter},
      {"invalid byte", "[\"\xFF\"]", InvalidUtf8},
      {"lone continuation byte", "[\"a\x80\"]", InvalidUtf8},
      {"truncated sequence", "[\"\xE2\x82\"]", InvalidUtf8},
      {"overlong form", "[\"\xC0\xAF\"]", InvalidUtf8},
      {"surrogate", "[\"\xED\xA0\x80\"]", InvalidUtf8},
      {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", InvalidUtf8},
      {"invalid byte outside strings", "[1,\xC3]", InvalidUtf8},
      {"invalid byte after a backslash", "[\"\\\xFF\"]", InvalidUtf8},
      {"unclosed wins over control", "[\"\x01", UnclosedString},
      {"unclosed wins over UTF-8", "[\"\xFF", UnclosedString},
      {"control wins over UTF-8", "[\"\x01\",\"\xFF\"]", ControlCharacter},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.about);
    EXPECT_EQ(JsonIndex().Build(c.text), c.error);
  }
}

// Long strings take the eight-bytes-at-a-time path: each kind of special byte at every offset of
// a word must still be seen exactly there.
TEST(JsonIndex, SpecialBytesAtEveryOffsetOfLongStrings) {
  // Two escapes, a two-byte character, a control byte and a byte that UTF-8 never uses. The first
  // three are allowed in a string.
  const std::vector<std::pair<std::string, IndexError>> specials = {
      {"\\\"", IndexError::None},        {"\\\\", IndexError::None},
      {"\xC3\xA9", IndexError::None},    {"\x1F", IndexError::ControlCharacter},
      {"\xFF", IndexError::InvalidUtf8},
  };
  for (const auto& [special, error] : specials) {
    // Twenty offsets put the special bytes at every position of an eight-byte word at least twice.
    for (std::size_t offset = 0; offset < 20; ++offset) {
      SCOPED_TRACE(offset);
      const std::string inner = std::string(offset, 'x') + special + std::string(21, 'y');
      const std::string text = "[\"" + inner + "\",7]";
      JsonIndex index;
      ASSERT_EQ(index.Build(text), error) << special;
      // Two bytes precede the inner text and the closing quote follows it. At offset 0 with a
      // two-byte special, inner has 23 bytes and the comma is at 26.
      const auto comma = static_cast<std::uint32_t>(2 + inner.size() + 1);
      // Checked for the failing specials too: a control character or invalid byte in a string is
      // reported, but the positions are still complete.
      EXPECT_EQ(positions(index), (std::vector<std::uint32_t>{0, 1, comma, comma + 1, comma + 2}));
    }
    // The string closes at every offset too, just before the special byte.
    for (std::size_t offset = 0; offset < 20; ++offset) {
      const std::string text = "\"" + std::string(offset, 'z') + "\"" + special;
      JsonIndex index;
      // The result is ignored because the bytes after the string may be invalid. Only the start of
      // the string matters here.
      index.Build(text);
      ASSERT_GE(positions(index).size(), 1U);
      EXPECT_EQ(positions(index)[0], 0U);
    }
  }
}

// A random valid document, written with a record of where each token starts.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Appends to tokens without clearing it, so the caller passes an empty vector. The pointer kept
  // in tokens_ is replaced by the next call and must not be used after that vector is gone.
  std::string Document(std::vector<std::uint32_t>& tokens) {
    out_.clear();
    tokens_ = &tokens;
    blanks();
    value(0);
    blanks();
    return out_;
  }

 private:
  // Gives a number from 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // Takes the current length as the offset of the next byte, so it must be called directly before
  // the first byte of a token is written and after any blanks.
  void mark() { tokens_->push_back(static_cast<std::uint32_t>(out_.size())); }
  void blanks() {
    static constexpr char kBlanks[] = {' ', '\t', '\n', '\r'};
    while (pick(4) == 0) out_ += kBlanks[pick(4)];
  }
  // Blanks are allowed on both sides of a structural character. Those in front are written before
  // mark, or the recorded offset would point at a blank.
  void op(char c) {
    blanks();
    mark();
    out_ += c;
    blanks();
  }
  void string() {
    // Each piece is valid inside a string by itself, with escapes complete and UTF-8 sequences
    // whole, so any order of them is valid too. Structural characters are included because they
    // must not count as tokens here, and 7F because JSON forbids only control characters below 20
    // hex.
    static const char* const kPieces[] = {"a",
                                          "Z",
                                          " ",
                                          "\\\"",
                                          "\\\\",
                                          "\\/",
                                          "\\n",
                                          "\\u00e9",
                                          "{",
                                          "]",
                                          ":",
                                          ",",
                                          "\xC3\xA9",
                                          "\xE5\x86\x99",
                                          "\xF0\x9F\x8E\x89",
                                          "abcdefghij",
                                          "\x7F"};
    mark();
    out_ += '"';
    for (int k = pick(24); k > 0; --k) out_ += kPieces[pick(std::size(kPieces))];
    out_ += '"';
  }
  void value(int depth) {
    // Kinds 3 and 4 are the object and the filled array, the only ones that nest. Below depth 6
    // they are no longer drawn, so the recursion ends at depth 7 at the latest.
    const int kind = depth > 6 ? pick(3) : pick(5);
    if (kind == 0) return string();
    if (kind == 1) {
      static const char* const kScalars[] = {
          "0", "-12", "3.25", "1e-7", "-0.5E+3", "true", "false", "null", "123456789012345678901"};
      mark();
      out_ += kScalars[pick(std::size(kScalars))];
      return;
    }
    if (kind == 2) {  // an empty array
      op('[');
      op(']');
      return;
    }
    const bool object = kind == 3;
    op(object ? '{' : '[');
    // Writes up to four members. The flag first is cleared after one pass, which puts a comma
    // before each member but the first.
    for (int k = pick(5), first = 1; k > 0; --k, first = 0) {
      if (!first) op(',');
      if (object) {
        string();
        op(':');
      }
      value(depth + 1);
    }
    op(object ? '}' : ']');
  }

  std::mt19937 rng_;
  std::string out_;
  std::vector<std::uint32_t>* tokens_ = nullptr;
};

// Valid documents index to exactly the tokens they were written with; any text, mangled at
// random, is refused by the first pass only when a full parser refuses it too.
TEST(JsonIndex, AgreesWithAFullParser) {
  Generator generator(20261221);
  std::mt19937 rng(7);
  static const char kNoise[] = {'"', '\\', '{',    '}',  '[',    ']',    ':',    ',',    ' ',
                                '1', 'a',  '\x01', '\n', '\x80', '\xC3', '\xFF', '\xED', 'e'};
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint32_t> tokens;
    const std::string text = generator.Document(tokens);
    // Checks the generator itself first, so that a failure further down points to the index.
    ASSERT_TRUE(nlohmann::json::accept(text)) << text;
    JsonIndex index;
    ASSERT_EQ(index.Build(text), IndexError::None) << text;
    ASSERT_EQ(positions(index), tokens) << text;
    // The same object is built again on purpose: each build must replace the positions of the one
    // before, not add to them.
    ASSERT_EQ(index.BuildNarrow(text), IndexError::None) << text;
    ASSERT_EQ(positions(index), tokens) << text;
    ASSERT_EQ(index.BuildSerial(text), IndexError::None) << text;
    ASSERT_EQ(positions(index), tokens) << text;

    std::string mangled = text;
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
      // May equal the size. An insertion then appends, while overwriting and erasing have no byte
      // to act on and are skipped.
      const std::size_t at = rng() % (mangled.size() + 1);
      const char noise = kNoise[rng() % sizeof kNoise];
      switch (rng() % 3) {
        case 0:
          mangled.insert(mangled.begin() + static_cast<std::ptrdiff_t>(at), noise);
          break;
        case 1:
          if (at < mangled.size()) mangled[at] = noise;
          break;
        default:
          if (at < mangled.size()) mangled.erase(at, 1);
          break;
      }
    }
    const IndexError error = JsonIndex().Build(mangled);
    const bool accepted = nlohmann::json::accept(mangled);
    // The check goes one way only. Text that the parser accepts must index without error, but text
    // that it refuses may still pass, because the index does not know the grammar.
    if (accepted) {
      ASSERT_EQ(error, IndexError::None) << mangled;
    }
    if (error != IndexError::None) {
      ++refused;
      ASSERT_FALSE(accepted) << mangled;
    }
  }
  EXPECT_GT(refused, 300);  // the mangling does reach the first pass's errors
}

// The block-wise passes and the byte-wise one agree on any bytes: random text from the bytes that
// matter, and runs of backslashes before quotes across the 64-byte block boundaries.
TEST(JsonIndex, BlockwiseAndBytewiseAgree) {
  // Takes the byte-wise build as the reference. Positions are compared even when an error is
  // reported, so the builds must also leave the same index behind on bad text.
  const auto agree = [](const std::string& text) {
    JsonIndex fast;
    JsonIndex narrow;
    JsonIndex serial;
    const IndexError error = serial.BuildSerial(text);
    EXPECT_EQ(fast.Build(text), error) << testing::PrintToString(text);
    EXPECT_EQ(positions(fast), positions(serial)) << testing::PrintToString(text);
    EXPECT_EQ(narrow.BuildNarrow(text), error) << testing::PrintToString(text);
    EXPECT_EQ(positions(narrow), positions(serial)) << testing::PrintToString(text);
  };
  std::mt19937 rng(11);
  // The quote and the backslash are listed twice to make strings, escapes and runs of backslashes
  // more frequent.
  static const char kBytes[] = {'"',    '"',    '\\',   '\\',   '{',    '}',    '[',   ']',
                                ':',    ',',    ' ',    '\t',   '1',    'a',    'x',   '\x01',
                                '\x7F', '\x80', '\xC3', '\xA9', '\xE5', '\xF0', '\xFF'};
  for (int round = 0; round < 4000; ++round) {
    // Lengths from 0 to 299 give empty texts, texts within one block and texts over several blocks
    // with a partial one at the end.
    std::string text(rng() % 300, ' ');
    for (char& c : text) c = kBytes[rng() % sizeof kBytes];
    agree(text);
  }
  // With two bytes in front, the run of backslashes starts between 52 and 81, so it falls before,
  // across and after the boundary at 64.
  for (std::size_t offset = 50; offset < 80; ++offset) {
    // An even run leaves the quote after it unescaped, while an odd one escapes it. That parity
    // has to be carried from one block into the next.
    for (std::size_t run = 0; run < 5; ++run) {
      agree("[\"" + std::string(offset, 'a') + std::string(run, '\\') + "\"b\"]");
      // The same runs outside a string, after blanks only, where the backslashes begin a bare run.
      agree(std::string(offset, ' ') + std::string(run, '\\') + "\"b\"1");
      // Moves a three-byte character over the boundary. At offset 60 it takes bytes 62 to 64, so
      // its last byte lies in the next block.
      agree("[\"" + std::string(offset, 'a') + "\xE5\x86\x99" + std::string(60, 'b') + "\"]");
    }
  }
}

}  // namespace
}  // namespace vantor::common
