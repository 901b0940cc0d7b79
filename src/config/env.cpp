/*
 * Copies getenv's result at once, since later environment changes may invalidate that pointer; a
 * variable set to nothing yields an empty string.
 */
#include "config/env.h"

#include <cstdlib>

namespace vantor::config {

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vantor::config
