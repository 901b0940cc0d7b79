// Test helper: sets environment variables (TZ, the locale variables) for one scope and restores
// them afterwards, re-reading the time zone whenever TZ changes.
#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::output::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

  // value nullopt: unset the variable.
  void Set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
    if (name == "TZ") tzset();
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Central European time with its summer time rule, written out so that no zone files are needed.
inline constexpr const char* kBerlinZone = "CET-1CEST,M3.5.0,M10.5.0/3";
// A zone that is two hours east of UTC all year, abbreviated CEST.
inline constexpr const char* kPlusTwoZone = "CEST-2";

}  // namespace vantor::output::testing
