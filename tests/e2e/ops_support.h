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

#include "support/process.h"

namespace vantor::ops_e2e {

namespace fs = std::filesystem;

// A loopback port that is bound but never listened on: a connection to it is refused at once,
// and no other process can take the port while this lives.
class DeadEndpoint {
 public:
  DeadEndpoint() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~DeadEndpoint() { ::close(fd_); }
  DeadEndpoint(const DeadEndpoint&) = delete;
  DeadEndpoint& operator=(const DeadEndpoint&) = delete;

  int port() const { return port_; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/api", port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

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

  // Options for running `program` with `args` here, in an environment of HOME and TZ only.
  testsupport::ProcessOptions Options(std::vector<std::string> args,
                                      std::string program = VANTOR_BINARY) const {
    testsupport::ProcessOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.clearEnvironment = true;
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
