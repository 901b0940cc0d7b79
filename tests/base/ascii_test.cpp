// Hexadecimal digits, read and written without the locale.
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::text {
namespace {

TEST(Hex, DigitValues) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6)
        << digits[i];
  }
  for (const char c : std::string("gG/:@`x \0\xff", 10)) EXPECT_EQ(HexDigitValue(c), -1) << c;
}

TEST(Hex, AppendsTheLowDigitsMostSignificantFirst) {
  std::string out = "%";
  AppendHex(out, 0x2f, 2, /*upper=*/true);
  AppendHex(out, 0xab, 2);
  AppendHex(out, 0x1fffd, 4);  // only the digits asked for
  AppendHex(out, 0xe0001, 8);
  EXPECT_EQ(out, "%2Fabfffd000e0001");
}

}  // namespace
}  // namespace vantor::text
