// Scale: a listing of a million records and an upload of a tree of 20,000 files complete, with
// memory bounded. How fast is measured in the benchmarks, not here.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "faults/fault_support.h"
#include "support/fault_server.h"
#include "support/http_server.h"

namespace vantor::faults {
namespace {

using testing::Fault;
using testing::FaultOptions;
using testing::FaultServer;

// The body of a million records is about 170 MB; the decoded records and the table come on top.
constexpr long kMillionListingPeakKib = 1l << 20;

TEST(Scale, ListingOfAMillionRecordsCompletesWithinBoundedMemory) {
  constexpr std::uint64_t kRecords = 1'000'000;
  FaultServer server(Fault::kHugeListing, FaultOptions().WithRecords(kRecords),
                     std::chrono::minutes(10));
  Scratch scratch;
  auto options = scratch.Options({"list"}, server.url() + "/api");
  options.Timeout = std::chrono::minutes(10);
  const auto r = testsupport::RunProcess(options);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Signal, 0);
  ASSERT_EQ(r.Status, 0) << r.Err.substr(0, 400);
  EXPECT_EQ(r.Err, "");
  // A header line, one line per record and the closing empty line.
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), kRecords + 2);
  EXPECT_NE(r.Out.find("u0999999"), std::string::npos);
  EXPECT_NE(r.Out.find("u0000000"), std::string::npos);
  EXPECT_LT(r.PeakRssKib, Ceiling(kMillionListingPeakKib)) << "peak RSS in KiB";
  RecordProperty("peak_rss_kib", std::to_string(r.PeakRssKib));
}

TEST(Scale, TreeOfTwentyThousandFilesUploadsInOneRequest) {
  constexpr int kFiles = 20'000;
  Scratch scratch;
  for (int i = 0; i < kFiles; ++i)
    scratch.Write(fmt::format("tree/d{:03d}/f{:05d}.txt", i % 200, i), fmt::format("{}\n", i));
  testing::HttpServer server(std::vector<testing::Reply>{
      testing::Reply::Json(200, R"({"success":true,"code":200,"uploads":[]})")});
  auto options = scratch.Options({"-s", "upload", "tree"}, server.url() + "/api");
  options.Timeout = std::chrono::minutes(5);
  const auto r = testsupport::RunProcess(options);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Signal, 0);
  EXPECT_EQ(r.Status, 0) << r.Err.substr(0, 400);
  EXPECT_LT(r.PeakRssKib, Ceiling(kOrdinaryPeakKib)) << "peak RSS in KiB";
  RecordProperty("peak_rss_kib", std::to_string(r.PeakRssKib));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].Body;
  std::size_t parts = 0;
  for (std::size_t at = 0; (at = body.find("filename=\"f", at)) != std::string::npos; ++at) ++parts;
  EXPECT_EQ(parts, static_cast<std::size_t>(kFiles));
  EXPECT_NE(body.find("filename=\"f19999.txt\""), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\n19999\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vantor::faults
