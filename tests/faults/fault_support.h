// Helpers of the fault matrix: a scratch directory that is the child's HOME and working
// directory, and a run of the built binary against a server with a clean environment whose peak
// memory is measured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"

namespace vantor::faults {

namespace fs = std::filesystem;

// The ceiling on a child's peak resident set for an ordinary command.
constexpr long kOrdinaryPeakKib = 100 * 1024;

// What AddressSanitizer adds on top of a ceiling: freed blocks wait in its quarantine (256 MiB
// by default) before they are reused, and its shadow and allocator take their share.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSanitizerPeakKib = 384 * 1024;
#else
constexpr long kSanitizerPeakKib = 0;
#endif

// A ceiling for the build at hand.
constexpr long Ceiling(long kib) { return kib + kSanitizerPeakKib; }

class Scratch {
 public:
  Scratch() {
    home_ = dir_.path() / "home";
    work_ = dir_.path() / "work";
    fs::create_directories(home_);
    fs::create_directories(work_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& work() const { return work_; }

  void Write(const std::string& name, const std::string& content) const {
    fs::create_directories((work_ / name).parent_path());
    std::ofstream(work_ / name, std::ios::binary) << content;
  }

  // A file of `size` bytes whose blocks are holes: big without costing disk.
  void Sparse(const std::string& name, std::uintmax_t size) const {
    std::ofstream(work_ / name, std::ios::binary).close();
    fs::resize_file(work_ / name, size);
  }

  // Every regular file, link and directory under the working directory, relative to it.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(work_))
      names.insert(fs::relative(entry.path(), work_).string());
    return names;
  }

  // Options for running vantor with `args` against `endpoint`, in an environment of HOME, TZ,
  // PATH, the endpoint and no retries.
  testsupport::ProcessOptions Options(std::vector<std::string> args,
                                      const std::string& endpoint) const {
    testsupport::ProcessOptions options;
    options.Args = std::move(args);
    options.Environment["HOME"] = home_.string();
    options.Environment["TZ"] = "UTC";
    options.Environment["PATH"] = "/usr/bin:/bin";
    options.Environment["VANTOR_ENDPOINT"] = endpoint;
    options.Environment["VANTOR_RETRIES"] = "0";
    options.WorkingDirectory = work_.string();
    options.Timeout = std::chrono::seconds(60);
    return options;
  }

 private:
  testsupport::TempDir dir_{"vantor-faults"};
  fs::path home_;
  fs::path work_;
};

// How a failed run must look: no crash, one "Error: " line on standard error, nothing on
// standard output, and memory within `peak_kib` (plus the sanitizer's share).
inline void ExpectCleanFailure(const testsupport::ProcessResult& r, long peak_kib) {
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Signal, 0) << "the child was killed by a signal";
  EXPECT_EQ(r.Status, 1);
  const std::string err = r.Err.substr(0, 400);
  EXPECT_TRUE(r.Err.starts_with("Error: ")) << err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << err;
  EXPECT_TRUE(r.Err.ends_with("\n")) << err;
  EXPECT_TRUE(r.Out.empty()) << r.Out.substr(0, 400);
  EXPECT_LT(r.PeakRssKib, Ceiling(peak_kib)) << "peak RSS in KiB";
}

}  // namespace vantor::faults
