// Listings that break off: a reset in the middle of a long answer, an answer that is reset on its
// first attempt and whole on the next, a child held in the middle of an answer, an address-space
// limit, and a short answer that declares a huge length. Every run ends in the table or in one
// clear error line, never in a signal, and the binary never starts a thread.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_support.h"
#include "support/fault_server.h"

namespace vantor::faults {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultOptions;
using testing::FaultServer;

constexpr std::uint64_t kRecords = 200'000;  // about 35 MB

std::uint64_t listingBytes(std::uint64_t records) {
  std::uint64_t total = 40;
  for (std::uint64_t i = 0; i < records; ++i) total += testing::ListingRecord(i).size() + 1;
  return total;
}

// A table of `records` rows: a header line, one line per record, the closing empty line.
void ExpectTable(const testsupport::ProcessResult& r, std::uint64_t records) {
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Signal, 0) << "the child was killed by a signal";
  ASSERT_EQ(r.Status, 0) << r.Err.substr(0, 400);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(r.Out.begin(), r.Out.end(), '\n')), records + 2);
  EXPECT_NE(r.Out.find(fmt::format("u{:07d}", records - 1)), std::string::npos);
}

TEST(BrokenListing, ResetHalfwayEndsInOneErrorLineOrWithRetriesInTheTable) {
  const std::uint64_t sixty_percent = listingBytes(kRecords) * 3 / 5;
  struct Row {
    std::vector<std::string> Args;
    bool Chunked;
    int Retries;
    const char* Key = "uploads";
    std::uint64_t Threshold = 0;  // 0: sixty percent of the body
    int Breaks = 2;               // attempts that are reset
    std::uint64_t Records = kRecords;
  };
  std::vector<Row> rows;
  for (const bool chunked : {false, true}) {
    for (const int retries : {0, 2}) {
      rows.push_back({{"list"}, chunked, retries});
      rows.push_back({{"form", "list"}, chunked, retries, "forms"});
      rows.push_back({{"__complete", "describe", ""}, chunked, retries});
    }
  }
  // Reset after 2,000 bytes, then whole; the list under a key that folds to "uploads".
  rows.push_back({{"list"}, false, 1, "upload\u017f", 2000, 1, 90'000});
  for (const Row& row : rows) {
    // The retries as a flag; completion takes its words as they are, so from the environment.
    const bool completion = row.Args[0] == "__complete";
    std::vector<std::string> args = row.Args;
    if (!completion) args.insert(args.begin(), {"-r", std::to_string(row.Retries)});
    SCOPED_TRACE(fmt::format("{} {}, {} retries, {} bytes first", fmt::join(args, " "),
                             row.Chunked ? "chunked" : "with a length", row.Retries,
                             row.Threshold));
    FaultServer server(Fault::kBrokenListing,
                       FaultOptions()
                           .WithRecords(row.Records)
                           .WithListKey(row.Key)
                           .WithChunked(row.Chunked)
                           .WithThreshold(row.Threshold > 0 ? row.Threshold : sixty_percent)
                           .WithBreaks(row.Breaks));
    Scratch scratch;
    auto options = scratch.Options(args, server.url() + "/api");
    options.Environment["VANTOR_RETRIES"] = std::to_string(row.Retries);
    const auto r = testsupport::RunProcess(options);
    if (completion) {
      // Completion never retries, and offers nothing when the answer breaks off.
      EXPECT_EQ(r.Signal, 0) << "the child was killed by a signal";
      EXPECT_EQ(r.Status, 0);
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Out, ":nofiles\n");
      EXPECT_EQ(server.connections(), 1);
    } else if (row.Retries < row.Breaks) {
      ExpectCleanFailure(r, 2l << 20);
      EXPECT_TRUE(RE2::FullMatch(r.Err, R"(Error: Get "[^"]+": .*(reset|unexpected EOF).*\n)"))
          << r.Err;
      EXPECT_EQ(server.connections(), row.Retries + 1);
    } else {
      ExpectTable(r, row.Records);
      EXPECT_EQ(server.connections(), row.Breaks + 1);
    }
  }
}

// The number of threads of a running process, from /proc; -1 when it has ended.
int threadsOf(int pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  int threads = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:") && line.find("zombie") != std::string::npos) return -1;
    if (line.starts_with("Threads:")) threads = std::stoi(line.substr(8));
  }
  return threads;
}

TEST(BrokenListing, ChildHeldInTheMiddleOfALongAnswerRunsOneThread) {
  const std::uint64_t held = listingBytes(kRecords) * 3 / 5;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"__complete", "describe", ""}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    FaultServer server(Fault::kBrokenListing,
                       FaultOptions().WithRecords(kRecords).WithThreshold(held).WithStall(true));
    Scratch scratch;
    auto options = scratch.Options(args, server.url() + "/api");
    // The most threads seen while the answer arrives and while it is held; then the child is
    // ended (completion may end first, at its own time limit).
    std::atomic<int> threads{0};
    std::thread watcher;
    options.Started = [&](int pid) {
      watcher = std::thread([&, pid] {
        // False once the child has ended.
        const auto look = [&] {
          const int now = threadsOf(pid);
          threads = std::max(threads.load(), now);
          return now > 0;
        };
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (server.sent() < held && std::chrono::steady_clock::now() < until && look())
          std::this_thread::sleep_for(10ms);
        for (int i = 0; i < 30 && look(); ++i) std::this_thread::sleep_for(10ms);
        ::kill(pid, SIGKILL);
      });
    };
    const auto r = testsupport::RunProcess(options);
    watcher.join();
    if (args[0] == "list") {
      EXPECT_EQ(r.Signal, SIGKILL) << r.Err.substr(0, 400);
    }
    EXPECT_EQ(threads, 1);
  }
}

TEST(BrokenListing, ListingUnderAnAddressSpaceLimitEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  FaultServer server(Fault::kBrokenListing, FaultOptions().WithRecords(50'000).WithBreaks(0));
  Scratch scratch;
  auto options = scratch.Options({"list"}, server.url() + "/api");
  options.AddressSpaceBytes = 300ull << 20;
  const auto r = testsupport::RunProcess(options);
  EXPECT_EQ(r.Signal, 0) << "the child was killed by a signal";
  if (r.Status == 0) {
    ExpectTable(r, 50'000);
  } else {
    ExpectCleanFailure(r, kOrdinaryPeakKib);
  }
}

TEST(BrokenListing, ShortAnswerDeclaringAGibibyteReservesNoGibibyte) {
  FaultServer server(Fault::kResetInAnswer,
                     FaultOptions().WithThreshold(30).WithDeclared(1073741000));
  Scratch scratch;
  const auto r = testsupport::RunProcess(scratch.Options({"list"}, server.url() + "/api"));
  ExpectCleanFailure(r, kOrdinaryPeakKib);
  EXPECT_TRUE(RE2::FullMatch(r.Err, R"(Error: Get "[^"]+": .*(reset|unexpected EOF).*\n)"))
      << r.Err;
}

}  // namespace
}  // namespace vantor::faults
