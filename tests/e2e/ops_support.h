// Helpers of the end-to-end tests written in C++: an endpoint that refuses every connection, and
// a scratch directory that is the child's home and working directory at once, so a test can put a
// configuration file where the child looks for it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"

namespace vantor::ops_e2e {

using testing::DeadEndpoint;

class Scratch {
 public:
  const std::filesystem::path& dir() const { return dir_.path(); }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(dir() / name) << content;
  }

  // Options for running `program` with `args` here, with this HOME and TZ=UTC.
  testsupport::ProcessOptions Options(std::vector<std::string> args,
                                      std::string program = VANTOR_BINARY) const {
    testsupport::ProcessOptions options;
    options.Program = std::move(program);
    options.Args = std::move(args);
    options.Environment["HOME"] = dir().string();
    options.Environment["TZ"] = "UTC";
    options.WorkingDirectory = dir().string();
    return options;
  }
  testsupport::ProcessResult Vantor(std::vector<std::string> args) const {
    return testsupport::RunProcess(Options(std::move(args)));
  }

 private:
  testsupport::TempDir dir_{"vantor-ops"};
};

}  // namespace vantor::ops_e2e
