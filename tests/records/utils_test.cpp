#include "records/utils.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "records/untaint.h"

namespace vantor::records {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

struct DurationCase {
  std::string Text;
  std::int64_t Seconds;
};

TEST(Duration2int, SumsEveryNumberWithAUnit) {
  const std::vector<DurationCase> cases = {
      {"", 0},
      {"asap", 0},
      {"30", 0},  // no unit
      {"1d12h", 129600},
      {"1h30m", 5400},
      {"90m", 5400},
      {"3h 3h", 21600},
      {"1.5h", 18000},  // only 5h matches
      {"-5m", 300},
      {"10ms", 600},  // 10m matches, the lone s has no digits
      {"2D", 0},
      {"1H", 0},
      {"1w", 0},
      {"2d3h4m5s", 183845},
      {"1d1d", 172800},
      {"12x3d", 259200},  // a run of digits without a unit holds no match
      {"1d2", 86400},
      {"007s", 7},
      {"\u0663d", 0},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
      // Beyond 64 bits: saturates.
      {"9223372036854775807s", kMax},
      {"9223372036854775808s", kMax},
      {"99999999999999999999999999d", kMax},
      {"106751991167301d", kMax},  // the product overflows
      {"9223372036854775807s1s", kMax},
      {"106751991167300d", 106751991167300 * 86400},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration2int(c.Text), c.Seconds) << c.Text;
}

struct UntaintCase {
  std::string Input;
  std::string Cleaned;
  bool Removed;
};

TEST(Untaint, RemovesMatchesAndReportsIt) {
  const re2::RE2 download(R"([^a-zA-Z0-9\-\._])");
  ASSERT_TRUE(download.ok());
  const std::vector<UntaintCase> cases = {
      {"report.pdf", "report.pdf", false},
      {"A-b_c.1", "A-b_c.1", false},
      {"", "", false},
      {"report 1.pdf", "report1.pdf", true},
      {"../../etc/passwd", "....etcpasswd", true},
      {"\u00fcber.txt", "ber.txt", true},
      // Bytes that are not UTF-8 count as U+FFFD, which the class matches.
      {"\xff.txt", ".txt", true},
      {"a\xe2\x82.txt", "a.txt", true},
  };
  for (const auto& c : cases) {
    const auto [cleaned, err] = Untaint(c.Input, download);
    EXPECT_EQ(cleaned, c.Cleaned) << c.Input;
    EXPECT_EQ(static_cast<bool>(err), c.Removed) << c.Input;
    if (err) {
      EXPECT_EQ(err.message(), "Invalid input string!");
    }
  }
}

TEST(Untaint, EmptyMatchesRemoveNothingAndKeepBytesAsTheyWere) {
  const re2::RE2 maybe_digits("[0-9]*");
  const auto digits = Untaint("a12b3", maybe_digits);
  EXPECT_EQ(digits.Text, "ab");
  EXPECT_TRUE(digits.Err);
  const auto none = Untaint("x\xffy", maybe_digits);
  EXPECT_EQ(none.Text, "x\xffy");
  EXPECT_FALSE(none.Err);
  const auto anchored = Untaint("aaa", re2::RE2("^a"));
  EXPECT_EQ(anchored.Text, "aa");
}

}  // namespace
}  // namespace vantor::records
