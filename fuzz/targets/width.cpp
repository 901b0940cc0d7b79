// Display width: any bytes can be measured, and the measure behaves like one.
#include "text/width.h"

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantor::text::DisplayWidth;
  const std::string_view in = vantor::fuzz::AsText(data, size);
  const std::string shown(in.substr(0, 64));

  const std::size_t narrow = DisplayWidth(in, false);
  const std::size_t wide = DisplayWidth(in, true);
  // No character is wider than two columns, and ambiguous characters only ever grow.
  VANTOR_FUZZ_CHECK(narrow <= 2 * size, shown);
  VANTOR_FUZZ_CHECK(wide <= 2 * size, shown);
  VANTOR_FUZZ_CHECK(narrow <= wide, shown);

  // Printable ASCII takes one column a byte.
  bool printable = true;
  for (unsigned char c : in) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) VANTOR_FUZZ_CHECK(narrow == size && wide == size, shown);

  // A colour escape adds nothing, wherever the text ends.
  const std::string coloured = "\x1b[1;31m" + std::string(in) + "\x1b[0m";
  if (in.find('\x1b') == std::string_view::npos) {
    VANTOR_FUZZ_CHECK(DisplayWidth(coloured, false) == narrow, shown);
  }

  // A line break splits characters, so two texts joined by one measure what they measure apart.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string_view left = in.substr(0, cut);
  const std::string_view right = in.substr(cut);
  const std::string joined = std::string(left) + "\n" + std::string(right);
  if (vantor::fuzz::ValidUtf8(in) && in.find('\x1b') == std::string_view::npos) {
    VANTOR_FUZZ_CHECK(
        DisplayWidth(joined, false) == DisplayWidth(left, false) + DisplayWidth(right, false),
        shown);
  }

  (void)vantor::text::IsEastAsianLocale(in);
  return 0;
}
