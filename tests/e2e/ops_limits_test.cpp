// Answers too big to hold: vantor stops with an error line under a small address-space limit
// (ulimit -v) instead of growing until it aborts, and at its answer ceiling with a line that names
// the ceiling, without asking for the same answer again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/ops_support.h"
#include "support/gzip.h"
#include "support/http_server.h"
#include "support/in_process.h"

namespace vantor::ops_e2e {
namespace {

using testing::Connection;
using testing::RawServer;
using Args = std::vector<std::string>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's shadow memory needs terabytes of addresses
#else
constexpr bool kSanitized = false;
#endif

// About 195 MiB of address space: plenty for a normal run, far too little for a runaway answer.
constexpr long kAddressSpaceKib = 200000;

// Runs vantor with `args` under the address-space limit (none in sanitizer builds).
testsupport::ProcessResult limitedRun(const Scratch& scratch, const Args& args,
                                      const std::string& endpoint) {
  Args shell = {"-c", kSanitized ? "exec \"$0\" \"$@\"" : "ulimit -v $LIMIT && exec \"$0\" \"$@\"",
                VANTOR_BINARY};
  shell.insert(shell.end(), args.begin(), args.end());
  auto options = scratch.Options(shell, "/bin/sh");
  options.Environment["LIMIT"] = std::to_string(kAddressSpaceKib);
  options.Environment["VANTOR_ENDPOINT"] = endpoint;
  options.Environment["VANTOR_RETRIES"] = "0";
  options.Timeout = std::chrono::seconds(60);
  return testsupport::RunProcess(options);
}

// Sends a JSON head and then `piece` again and again, up to 2 GiB or until vantor hangs up.
RawServer::Script endless(std::string head, std::string piece) {
  return [head, piece](Connection& connection) {
    if (!connection.ReadRequest()) return;
    if (!connection.Send(head)) return;
    for (std::size_t sent = 0; sent < (std::size_t{2} << 30); sent += piece.size()) {
      if (!connection.Send(piece)) return;
    }
  };
}

const std::string kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

TEST(AnswerLimits, BodiesPastTheLimitEndWithAnErrorLine) {
  const std::string zeros = testing::Gzip(std::string(std::size_t{64} << 20, '\0'));
  struct Case {
    const char* About;
    RawServer::Script Script;
  } cases[] = {
      {"an endless body stops at the limit", endless(kJsonHead + "\r\n", std::string(65536, ' '))},
      {"a small gzip body that inflates past the limit",
       [&](Connection& connection) {
         if (!connection.ReadRequest()) return;
         connection.Send(fmt::format("{}Content-Encoding: gzip\r\nContent-Length: {}\r\n\r\n{}",
                                     kJsonHead, zeros.size(), zeros));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.About);
    RawServer server(c.Script);
    // Retries are allowed: a body past the limit is not fetched again.
    auto r = testsupport::RunWithBodyLimit(
        {"--retries", "2", "--endpoint", server.url() + "/api", "list"}, std::size_t{8} << 20);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, fmt::format("Error: Get \"{}/api/uploads\": answer body too large: vantor "
                                 "holds at most 8 MiB of an answer in memory\n",
                                 server.url()));
    EXPECT_EQ(server.connections(), 1);  // the same answer would come again: no retry
    // Resident memory in place of the child's address space, where the sanitizer leaves it.
    if (!kSanitized) {
      EXPECT_LT(r.PeakRssKib, kAddressSpaceKib) << "peak RSS in KiB";
    }
  }
}

TEST(AnswerLimits, AnswersTooBigForMemoryEndWithAnErrorLine) {
  struct Case {
    const char* About;
    RawServer::Script Script;
    std::string Cause;  // after the method and URL; empty: any out-of-memory message
  } cases[] = {
      {"a header line past the frame's buffer",
       endless("HTTP/1.1 200 OK\r\nX-Long: ", std::string(65536, 'h')),
       "too large response header: a header line over 102400 bytes"},
      {"memory running out before the built-in limit",
       endless(kJsonHead + "\r\n", std::string(65536, ' ')), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.About);
    if (kSanitized && c.Cause.empty()) continue;  // needs the address-space limit
    RawServer server(c.Script);
    Scratch scratch;
    auto r = limitedRun(scratch, {"list"}, server.url() + "/api");
    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    const std::string prefix = fmt::format("Error: Get \"{}/api/uploads\": ", server.url());
    if (c.Cause.empty()) {
      EXPECT_TRUE(r.Err.starts_with(prefix)) << r.Err;
      EXPECT_NE(r.Err.find("out of memory"), std::string::npos) << r.Err;
    } else {
      EXPECT_EQ(r.Err, prefix + c.Cause + "\n");
    }
  }
}

}  // namespace
}  // namespace vantor::ops_e2e

namespace vantor::ops_e2e {
namespace {

// A declared length is no promise: a short answer that claims a gigabyte costs what came, and ends
// in the one line of the transfer cut short, on every attempt.
TEST(AnswerLimits, ALyingContentLengthReservesNothingAhead) {
  if (kSanitized) GTEST_SKIP() << "needs the address-space limit";
  RawServer server([](Connection& connection) {
    if (!connection.ReadRequest()) return;
    connection.Send(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741000\r\n\r\n"
        "{\"success\":true,\"uploads\":[]}");
  });
  Scratch scratch;
  auto r = limitedRun(scratch, {"list"}, server.url() + "/api");
  EXPECT_EQ(r.Signal, 0);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(r.Err.starts_with(fmt::format("Error: Get \"{}/api/uploads\": ", server.url())))
      << r.Err;
  EXPECT_EQ(r.Err.find("out of memory"), std::string::npos) << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
}

}  // namespace
}  // namespace vantor::ops_e2e
