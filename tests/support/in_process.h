// Runs vantor's command tree inside the test program, with the client seams' answer ceiling
// lowered, so a test reaches the ceiling with megabytes where the built program would hold a
// gigabyte first. Only a test program that links vantor_commands may include this.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "commands/root.h"
#include "config/config.h"
#include "http/seams.h"
#include "support/process.h"

namespace vantor::testsupport {

// The outcome of commands::Run on `args` (without the program name) while the seams hold at most
// `bodyLimit` bytes of an answer body: its status, what it wrote to each stream, and the test
// program's peak resident set so far, which bounds the run's from above (ctest runs each test in
// a process of its own).
inline ProcessResult RunWithBodyLimit(const std::vector<std::string>& args,
                                      std::size_t body_limit) {
  http::Seams seams = http::RealSeams();
  seams.BodyLimit = body_limit;
  std::ostringstream debug;
  seams.Out = &debug;
  const http::ScopedSeams scoped(std::move(seams));
  ProcessResult result;
  std::ostringstream out, err;
  config::Config config;
  result.Status = commands::Run(args, out, err, config);
  result.Out = out.str();
  result.Err = err.str();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  result.PeakRssKib = usage.ru_maxrss;
  return result;
}

}  // namespace vantor::testsupport
