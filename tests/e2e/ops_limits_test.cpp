// Answers too big to hold: vantor stops with an error line under a small address-space limit
// (ulimit -v) instead of growing until it aborts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/ops_support.h"
#include "support/gzip.h"
#include "support/http_server.h"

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
constexpr const char* kAddressSpaceKiB = "200000";

// Runs vantor with `args` under the address-space limit (none in sanitizer builds).
testsupport::ProcessResult limitedRun(const Scratch& scratch, const Args& args,
                                      const std::string& endpoint, const std::string& bodyLimit) {
  Args shell = {"-c", kSanitized ? "exec \"$0\" \"$@\"" : "ulimit -v $LIMIT && exec \"$0\" \"$@\"",
                VANTOR_BINARY};
  shell.insert(shell.end(), args.begin(), args.end());
  auto options = scratch.Options(shell, "/bin/sh");
  options.environment["LIMIT"] = kAddressSpaceKiB;
  options.environment["VANTOR_ENDPOINT"] = endpoint;
  // Retries are allowed where the test shows that a body past the limit is not fetched again.
  options.environment["VANTOR_RETRIES"] = bodyLimit.empty() ? "0" : "2";
  if (!bodyLimit.empty()) options.environment["VANTOR_TEST_BODY_LIMIT"] = bodyLimit;
  options.timeout = std::chrono::seconds(60);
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

TEST(AnswerLimits, BodiesPastTheLimitEndWithAnErrorLine) {
  const std::string json = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string zeros = testing::Gzip(std::string(std::size_t{64} << 20, '\0'));
  struct Case {
    const char* about;
    RawServer::Script script;
    std::string bodyLimit;  // empty: the built-in 1 GiB
    std::string cause;      // after the method and URL; empty: any out-of-memory message
  } cases[] = {
      {"an endless body stops at the limit", endless(json + "\r\n", std::string(65536, ' ')),
       "8388608", "answer body too large: vantor holds at most 8 MiB of an answer in memory"},
      {"a small gzip body that inflates past the limit",
       [&](Connection& connection) {
         if (!connection.ReadRequest()) return;
         connection.Send(fmt::format("{}Content-Encoding: gzip\r\nContent-Length: {}\r\n\r\n{}",
                                     json, zeros.size(), zeros));
       },
       "8388608", "answer body too large: vantor holds at most 8 MiB of an answer in memory"},
      {"a header line past the frame's buffer",
       endless("HTTP/1.1 200 OK\r\nX-Long: ", std::string(65536, 'h')), "",
       "too large response header: a header line over 102400 bytes"},
      {"memory running out before the built-in limit",
       endless(json + "\r\n", std::string(65536, ' ')), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.about);
    if (kSanitized && c.cause.empty()) continue;  // needs the address-space limit
    RawServer server(c.script);
    Scratch scratch;
    auto r = limitedRun(scratch, {"list"}, server.url() + "/api", c.bodyLimit);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = fmt::format("Error: Get \"{}/api/uploads\": ", server.url());
    if (c.cause.empty()) {
      EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
      EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, prefix + c.cause + "\n");
    }
    if (!c.bodyLimit.empty()) {
      EXPECT_EQ(server.connections(), 1);  // the same answer would come again: no retry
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
  auto r = limitedRun(scratch, {"list"}, server.url() + "/api", "");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(fmt::format("Error: Get \"{}/api/uploads\": ", server.url())))
      << r.err;
  EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace vantor::ops_e2e
