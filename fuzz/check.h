// What the fuzz targets share: a broken property aborts with a message (libFuzzer then saves the
// input, the replay runner fails), and a small reader that carves a fuzz input into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace vantor::fuzz {

[[noreturn]] inline void Fail(const char* property, std::string_view detail) {
  std::fprintf(stderr, "broken property: %s\n  %.*s\n", property, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

#define VANTOR_FUZZ_CHECK(condition, detail)                      \
  do {                                                            \
    if (!(condition)) ::vantor::fuzz::Fail(#condition, (detail)); \
  } while (false)

// Reads a fuzz input front to back. Parts past the end are empty or zero, so a target never has to
// check sizes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  bool Bool() { return (Byte() & 1) != 0; }
  // Text up to the next NUL byte (which is dropped), or all that is left.
  std::string_view Word() {
    std::size_t end = rest_.find('\0');
    std::string_view word = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return word;
  }
  // Every remaining NUL-separated word, at most `limit` of them.
  std::vector<std::string> Words(std::size_t limit) {
    std::vector<std::string> words;
    while (!rest_.empty() && words.size() < limit) words.emplace_back(Word());
    return words;
  }
  std::string_view Rest() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }
  bool Empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// True when `s` is valid UTF-8 by the strict rules.
inline bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = text::Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace vantor::fuzz
