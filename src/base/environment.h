// The one place where the program reads its process environment. Every module looks variables
// up here, so tests steer them with setenv/unsetenv (or a seam above this one) and nothing reads
// the environment behind their back. It sits below every other module so that all of them may.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor::base {

// The value of the environment variable `name`, or nullopt when it is not set. The view points
// into the environment itself and holds until that variable is next set or unset, so a caller
// that keeps the value copies it.
std::optional<std::string_view> LookupEnv(const std::string& name);

}  // namespace vantor::base
