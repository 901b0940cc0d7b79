// Fixes the process's local zone for the length of a scope (TZ + tzset), then restores it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vantor::records::testing {

class ScopedZone {
 public:
  explicit ScopedZone(const std::string& tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vantor::records::testing
