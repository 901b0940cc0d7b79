// Writing to a view's writer, with write errors deliberately ignored (the views report none).
#pragma once

#include <ios>
#include <ostream>
#include <string_view>

namespace vantor::views::detail {

inline void emit(std::ostream& w, std::string_view text) noexcept {
  try {
    w.write(text.data(), static_cast<std::streamsize>(text.size()));
  } catch (...) {
    // A writer that throws on failure (exceptions() set) is treated like one that does not.
  }
}

}  // namespace vantor::views::detail
