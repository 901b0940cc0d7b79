// The first pass over a JSON text: where every token starts, found in one linear scan that also
// checks what can be checked without the grammar (closed strings, no raw control characters in
// strings, valid UTF-8). The answer reader walks the positions with its own grammar.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace vantor::common {

enum class IndexError : std::uint8_t {
  None,
  Empty,             // nothing but blanks
  UnclosedString,    // the text ends inside a string
  ControlCharacter,  // a byte below 0x20 inside a string
  InvalidUtf8,       // somewhere in the text, inside a string or not
  TooLarge,          // positions would not fit 32 bits
};

// The positions, in order, of:
// - every `{ } [ ] : ,` outside strings;
// - the opening quote of every string;
// - the first byte of every other run of bytes outside strings that holds neither blanks nor the
//   six characters above (numbers, literals, and any stray text).
// A quote right after such a run is part of it: `1"a"` is one token. After the last position
// comes one more entry holding the text's length, so every token's extent runs to the next entry.
// When several errors are present the first of UnclosedString, ControlCharacter, Empty,
// InvalidUtf8 is reported.
class JsonIndex {
 public:
  // Build picks the widest of these that the processor runs; they give the same results.
  IndexError Build(std::string_view text);
  // 16-byte vector instructions only (all of them where those are missing too).
  IndexError BuildNarrow(std::string_view text);
  // A byte at a time.
  IndexError BuildSerial(std::string_view text);

  const std::uint32_t* first() const { return positions_.get(); }
  // The entry after the last token (it holds the length of the text).
  const std::uint32_t* last() const { return positions_.get() + count_; }

 private:
  IndexError build(std::string_view text, bool wide);
  std::uint32_t* reserve(std::size_t size);
  IndexError finish(std::uint32_t* out, std::size_t size, bool unclosed, bool control,
                    bool badUtf8);

  std::unique_ptr<std::uint32_t[]> positions_;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vantor::common
