// A peer that sends the head of an answer and then nothing: the request must give up at its
// limit, shortened here through the client's seams, with a time-out error and no output.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "api/operations.h"
#include "config/config.h"
#include "http/request.h"
#include "http/seams.h"
#include "http/sink.h"
#include "support/fault_server.h"
#include "support/process.h"

namespace vantor::faults {
namespace {

using namespace std::chrono_literals;

TEST(FaultMatrix, StalledAnswerEndsInATimeOutAtTheShortenedLimit) {
  http::Seams seams = http::RealSeams();
  std::ostringstream debug_out;
  seams.Out = &debug_out;
  seams.StallLimit = 1s;
  const http::ScopedSeams scoped(seams);
  for (const api::RecordKind kind : {api::RecordKind::Upload, api::RecordKind::Form}) {
    SCOPED_TRACE(static_cast<int>(kind));
    testing::FaultServer server(testing::Fault::kStall);
    config::Config config;
    config.Endpoint = server.url() + "/api";
    config.Retries = 0;
    std::ostringstream out;
    const Error err = api::List(out, config, {}, kind);
    ASSERT_TRUE(err);
    EXPECT_TRUE(RE2::FullMatch(
        err.message(), R"re(Get "http://127\.0\.0\.1:\d+/api/(uploads|forms)": .*time.*)re"))
        << err.message();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(FaultMatrix, StalledAnswerToAFileEndsAtTheShortenedStallLimit) {
  http::Seams seams = http::RealSeams();
  std::ostringstream debug_out;
  seams.Out = &debug_out;
  seams.StallLimit = 1s;
  const http::ScopedSeams scoped(seams);
  testing::FaultServer server(testing::Fault::kStall);
  config::Config config;
  config.Endpoint = server.url() + "/api";
  const testsupport::TempDir dir("vantor-stall");
  Error err;
  {
    http::TempFileSink sink(dir.path().string(), "a1");
    http::Request request = http::Setup(config, "/uploads/a1/file");
    request.R.SetBodySink(&sink);
    err = request.R.Send("GET", request.Url).second;
  }
  // The few bytes that came before the stall are not left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  ASSERT_TRUE(err);
  EXPECT_TRUE(RE2::FullMatch(
      err.message(),
      R"re(Get "http://127\.0\.0\.1:\d+/api/uploads/a1/file": .*(time|too slow).*)re"))
      << err.message();
}

}  // namespace
}  // namespace vantor::faults
