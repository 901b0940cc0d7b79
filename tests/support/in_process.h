// Runs vantor's command tree inside the test program, with the client seams' answer ceiling
// lowered, so a test reaches the ceiling with megabytes where the built program would hold a
// gigabyte first. Only a test program that links vantor_commands may include this.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "commands/root.h"
#include "http/seams.h"
#include "support/process.h"

namespace vantor::testsupport {

// The outcome of commands::Run on `args` (without the program name) while the seams hold at most
// `bodyLimit` bytes of an answer body: its status, what it wrote to each stream, and the test
// program's peak resident set so far, which bounds the run's from above (ctest runs each test in
// a process of its own).
inline ProcessResult RunWithBodyLimit(const std::vector<std::string>& args, std::size_t bodyLimit) {
  http::Seams seams = http::RealSeams();
  seams.body_limit = bodyLimit;
  std::ostringstream debug;
  seams.out = &debug;
  const http::ScopedSeams scoped(std::move(seams));
  ProcessResult result;
  std::ostringstream out, err;
  config::Config config;
  result.status = commands::Run(args, out, err, config);
  result.out = out.str();
  result.err = err.str();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  result.peakRssKib = usage.ru_maxrss;
  return result;
}

}  // namespace vantor::testsupport
