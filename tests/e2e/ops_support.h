// Helpers of the end-to-end tests of the record commands: an endpoint that refuses every
// connection, and a scratch directory that is the child's home and working directory, so that no
// configuration file, VANTOR_ variable or proxy setting of the machine running the tests leaks in.
#pragma once

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"

namespace vantor::ops_e2e {

namespace fs = std::filesystem;

using testing::DeadEndpoint;

// A fresh directory that serves as HOME and working directory of the child.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "vantor-ops-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& dir() const { return dir_; }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / name) << content;
  }

  // Options for running `program` with `args` here, with this HOME and TZ=UTC.
  testsupport::ProcessOptions Options(std::vector<std::string> args,
                                      std::string program = VANTOR_BINARY) const {
    testsupport::ProcessOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.environment["HOME"] = dir_.string();
    options.environment["TZ"] = "UTC";
    options.workingDirectory = dir_.string();
    return options;
  }
  testsupport::ProcessResult Vantor(std::vector<std::string> args) const {
    return testsupport::RunProcess(Options(std::move(args)));
  }

 private:
  fs::path dir_;
};

}  // namespace vantor::ops_e2e
