/*
 * Wraps getenv so that an unset variable differs from one set to nothing, which gives an empty
 * view.
 */
#include "base/environment.h"

#include <cstdlib>

namespace vantor::base {

std::optional<std::string_view> LookupEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace vantor::base
