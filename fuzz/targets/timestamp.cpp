// Timestamp reading: every time that reads writes itself back in its own form, and the written
// form reads as the same instant.
#include "records/timestamp.h"

#include <cstdlib>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantor::records::Timestamp;
  const std::string_view in = vantor::fuzz::AsText(data, size);
  const std::string shown(in.substr(0, 100));

  Timestamp t;
  if (t.UnmarshalJSON(in)) return 0;
  (void)t.String();
  (void)t.DateTime();
  (void)t.LocalDateTime();

  const auto written = t.MarshalJSON();
  VANTOR_FUZZ_CHECK(written.has_value(), shown + " -> " + written.error().message());
  Timestamp back;
  const vantor::Error again = back.UnmarshalJSON(*written);
  VANTOR_FUZZ_CHECK(!again, *written + " -> " + again.message());
  VANTOR_FUZZ_CHECK(back.IsRfc3339() == t.IsRfc3339(), *written);
  if (t.IsRfc3339()) {
    VANTOR_FUZZ_CHECK(back.Unix() == t.Unix() && back.Nanosecond() == t.Nanosecond() &&
                          back.Offset() == t.Offset(),
                      shown + " -> " + *written);
    const auto rewritten = back.MarshalJSON();
    VANTOR_FUZZ_CHECK(rewritten.has_value() && *rewritten == *written, *written);
  } else {
    // Unix seconds travel as a double: a rounding step, never more than a second.
    VANTOR_FUZZ_CHECK(std::llabs(back.Unix() - t.Unix()) <= 1, shown + " -> " + *written);
  }
  return 0;
}
