// Expiry texts: any text gives a number of seconds that is never negative, and a text without a
// unit after a number gives nothing.
#include <limits>

#include "check.h"
#include "records/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantor::records::Duration2int;
  const std::string_view in = vantor::fuzz::AsText(data, size);
  const std::string shown(in.substr(0, 100));

  const std::int64_t seconds = Duration2int(in);
  VANTOR_FUZZ_CHECK(seconds >= 0, shown);

  // Each term adds to the total (saturating): appending "1s" adds one second.
  const std::int64_t more = Duration2int(std::string(in) + " 1s");
  if (seconds < std::numeric_limits<std::int64_t>::max()) {
    VANTOR_FUZZ_CHECK(more == seconds + 1, shown);
  } else {
    VANTOR_FUZZ_CHECK(more == seconds, shown);
  }

  bool has_unit = false;
  for (std::size_t i = 1; i < in.size(); ++i) {
    const char c = in[i];
    const char p = in[i - 1];
    has_unit = has_unit || ((c == 'd' || c == 'h' || c == 'm' || c == 's') && p >= '0' && p <= '9');
  }
  if (!has_unit) VANTOR_FUZZ_CHECK(seconds == 0, shown);
  return 0;
}
