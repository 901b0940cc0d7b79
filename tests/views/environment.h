// Zones the view tests fix TZ to, written out so that no zone files are needed.
#pragma once

namespace vantor::views::testing {

// Central European time with its summer time rule, written out so that no zone files are needed.
inline constexpr const char* kBerlinZone = "CET-1CEST,M3.5.0,M10.5.0/3";
// A zone that is two hours east of UTC all year, abbreviated CEST.
inline constexpr const char* kPlusTwoZone = "CEST-2";

}  // namespace vantor::views::testing
