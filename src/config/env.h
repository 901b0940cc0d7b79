// The one place where the configuration layer reads the process environment, so that tests can
// steer it with setenv/unsetenv and nothing else reads variables behind their back.
#pragma once

#include <optional>
#include <string>

namespace vantor::config {

// The value of the environment variable `name`, or nullopt when it is not set.
std::optional<std::string> LookupEnv(const std::string& name);

}  // namespace vantor::config
