// Record ids as URL path segments: the escaped form is one segment that cannot walk up, add a
// query or a fragment, and decodes back to the id.
#include "check.h"
#include "http/path.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // escapes are written with upper-case digits only
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = vantor::fuzz::AsText(data, size);
  const std::string segment = vantor::http::EscapePathSegment(in);
  const std::string shown(in.substr(0, 100));

  VANTOR_FUZZ_CHECK(segment != "." && segment != "..", shown);
  VANTOR_FUZZ_CHECK(segment.find_first_of("/?#") == std::string::npos, segment);
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    VANTOR_FUZZ_CHECK(c > 0x20 && c < 0x7F, segment);
    if (c != '%') {
      decoded += static_cast<char>(c);
      continue;
    }
    const int hi = i + 1 < segment.size() ? hexValue(segment[i + 1]) : -1;
    const int lo = i + 2 < segment.size() ? hexValue(segment[i + 2]) : -1;
    VANTOR_FUZZ_CHECK(hi >= 0 && lo >= 0, segment);
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  VANTOR_FUZZ_CHECK(decoded == in, segment);
  return 0;
}
