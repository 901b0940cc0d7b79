// Content-Disposition and media type values from the server: what parses is in lower case where
// it must be, and written back with every value escaped, it parses to the same.
#include "api/disposition.h"

#include <fmt/format.h>

#include "check.h"

namespace {

bool noUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantor::api::ParseDisposition;
  const std::string_view in = vantor::fuzz::AsText(data, size);
  const std::string shown(in.substr(0, 200));

  const auto parsed = ParseDisposition(in);
  if (!parsed) {
    VANTOR_FUZZ_CHECK(parsed.error().message().starts_with("mime: "), parsed.error().message());
    return 0;
  }
  VANTOR_FUZZ_CHECK(!parsed->Type.empty() && noUpper(parsed->Type), shown);
  VANTOR_FUZZ_CHECK(parsed->Type.find_first_of(" \t;\"\r\n") == std::string::npos, shown);

  // Every value as an extended parameter, all of its bytes escaped.
  std::string written = parsed->Type;
  for (const auto& [name, value] : parsed->Params) {
    VANTOR_FUZZ_CHECK(noUpper(name) && name.find('*') == std::string::npos, shown);
    written += fmt::format("; {}*=UTF-8''", name);
    for (unsigned char c : value) written += fmt::format("%{:02X}", c);
  }
  const auto again = ParseDisposition(written);
  VANTOR_FUZZ_CHECK(again.has_value(), written + " -> " + again.error().message());
  VANTOR_FUZZ_CHECK(again->Type == parsed->Type && again->Params == parsed->Params, written);
  return 0;
}
