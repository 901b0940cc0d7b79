// Removal of unwanted characters from a text, a helper that belongs with the shared records. It
// alone of the records needs a regular expression engine, which vantor itself never loads.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace vantor::records {

struct Untainted {
  std::string Text;  // the input without the matches
  Error Err;         // "Invalid input string!" when anything was removed
};

// Removes every non-overlapping match of `wanted` from `input`, left to right. The cleaned text
// is given in both cases; the caller decides whether the error matters.
Untainted Untaint(std::string_view input, const re2::RE2& wanted);

}  // namespace vantor::records
