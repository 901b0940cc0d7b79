// Shared fixture of the client tests: seams that never sleep, a fixed jitter, an environment of
// the test's own and a captured debug stream.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/response.h"
#include "config/config.h"
#include "http/request.h"
#include "http/seams.h"

namespace vantor::http {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Seams seams = RealSeams();
    seams.sleep = [this](std::chrono::nanoseconds span) { sleeps.push_back(span); };
    seams.random_below = [](std::int64_t) { return 0; };
    seams.getenv = [this](const std::string& name) -> std::optional<std::string> {
      const auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
    seams.out = &out;
    scoped = std::make_unique<ScopedSeams>(std::move(seams));
  }
  void TearDown() override { scoped.reset(); }

  static config::Config Config(std::string endpoint, std::int64_t retries = 0, bool debug = false,
                               std::string key = "") {
    config::Config config;
    config.Endpoint = std::move(endpoint);
    config.Retries = retries;
    config.Debug = debug;
    config.Apikey = std::move(key);
    return config;
  }

  std::ostringstream out;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::map<std::string, std::string> env;
  std::unique_ptr<ScopedSeams> scoped;
};

}  // namespace vantor::http
