// Configuration paths and names: lexical cleaning, the type taken from a file name, and the
// expansion of environment variables in a path.
#include "check.h"
#include "config/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor::config;
  const std::string_view in = vantor::fuzz::AsText(data, size);
  const std::string shown(in.substr(0, 200));

  const std::string clean = CleanPath(in);
  VANTOR_FUZZ_CHECK(!clean.empty(), shown);
  VANTOR_FUZZ_CHECK(CleanPath(clean) == clean, shown + " -> " + clean);
  VANTOR_FUZZ_CHECK(in.starts_with('/') == clean.starts_with('/'), shown + " -> " + clean);
  // No empty or "." element is left, and ".." only leads a relative path.
  if (clean != "." && clean != "/") {
    VANTOR_FUZZ_CHECK(clean.find("//") == std::string::npos && !clean.ends_with('/'), clean);
    bool past_up = false;
    std::string_view rest = clean;
    if (rest.starts_with('/')) rest.remove_prefix(1);
    while (true) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      VANTOR_FUZZ_CHECK(part != "." && !part.empty(), clean);
      if (part == "..") {
        VANTOR_FUZZ_CHECK(!past_up && !clean.starts_with('/'), clean);
      } else {
        past_up = true;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }

  const std::string type = ConfigType(in);
  VANTOR_FUZZ_CHECK(type.find('/') == std::string::npos && type.find('.') == std::string::npos,
                    shown);
  VANTOR_FUZZ_CHECK(in.ends_with(type), shown);

  // Text without a '$' stays as it is; an unset name expands to nothing.
  if (in.find('$') == std::string_view::npos) VANTOR_FUZZ_CHECK(ExpandEnv(in) == in, shown);
  VANTOR_FUZZ_CHECK(ExpandEnv("${VANTOR_FUZZ_NEVER_SET}" + std::string(in)) == ExpandEnv(in),
                    shown);
  return 0;
}
