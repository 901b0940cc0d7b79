// Small text helpers that belong with the shared records: expiry text to seconds, and removal of
// unwanted characters from a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace vantor::records {

// Seconds of an expiry text: the sum over every match of (\d+)([dhms]) of the number times its
// unit (d 86400, h 3600, m 60, s 1); everything else is ignored, so "asap" gives 0. A number or
// total beyond the 64-bit range saturates at the largest 64-bit value.
std::int64_t Duration2int(std::string_view duration);

struct Untainted {
  std::string Text;  // the input without the matches
  Error Err;         // "Invalid input string!" when anything was removed
};

// Removes every non-overlapping match of `wanted` from `input`, left to right. The cleaned text
// is given in both cases; the caller decides whether the error matters.
Untainted Untaint(std::string_view input, const re2::RE2& wanted);

}  // namespace vantor::records
