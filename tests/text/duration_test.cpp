/*
 * Checks the text form of nanosecond spans from zero to the most negative value.
 */
#include "text/duration.h"

#include <gtest/gtest.h>

namespace vantor::text {
namespace {

using namespace std::chrono_literals;

// Below one second a single unit with a fraction is expected (12500us is 12.5ms); from one minute
// on, smaller units stay even at zero (1h0m0s). The last row's magnitude exceeds the largest
// positive 64-bit count by one.
TEST(DurationText, WritesUnitsLikeTheTraceAndTheProgressBar) {
  const struct {
    std::chrono::nanoseconds Span;
    const char* Text;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {35ns, "35ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {800us, "800µs"},
      {1500ns, "1.5µs"},
      {12500us, "12.5ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1250ms, "1.25s"},
      {45s, "45s"},
      {65s, "1m5s"},
      {123500ms, "2m3.5s"},
      {1h, "1h0m0s"},
      {2h + 3s, "2h0m3s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.Span), c.Text) << c.Span.count() << "ns";
}

}  // namespace
}  // namespace vantor::text
