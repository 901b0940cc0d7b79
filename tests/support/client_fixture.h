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

// Starts from RealSeams and replaces four of them; the rest stay real. Tests read sleeps_ and out_
// afterwards and fill env_ beforehand or midway, since lookups go to the map at call time.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Seams seams = RealSeams();
    // Records the span and returns at once, so waits can be checked without waiting.
    seams.Sleep = [this](std::chrono::nanoseconds span) { sleeps_.push_back(span); };
    seams.RandomBelow = [](std::int64_t) { return 0; };
    // A name absent from env_ counts as unset, whatever the real environment holds.
    seams.LookupEnv = [this](const std::string& name) -> std::optional<std::string> {
      const auto found = env_.find(name);
      if (found == env_.end()) return std::nullopt;
      return found->second;
    };
    seams.Out = &out_;
    scoped_ = std::make_unique<ScopedSeams>(std::move(seams));
  }
  void TearDown() override { scoped_.reset(); }

  static config::Config Config(std::string endpoint, std::int64_t retries = 0, bool debug = false,
                               std::string key = "") {
    config::Config config;
    config.Endpoint = std::move(endpoint);
    config.Retries = retries;
    config.Debug = debug;
    config.Apikey = std::move(key);
    return config;
  }

  std::ostringstream out_;
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::map<std::string, std::string> env_;
  // The lambdas capture this and Out points at out_. Declared last, it is destroyed before the
  // members they use.
  std::unique_ptr<ScopedSeams> scoped_;
};

}  // namespace vantor::http
