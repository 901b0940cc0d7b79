// The fault matrix for the commands that move files: a reset or a signal in the middle of an
// upload body or of a download. Nothing may be left behind in the working directory but what was
// there before, and the server must never see a complete upload.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <thread>

#include "faults/fault_support.h"
#include "support/fault_server.h"

namespace vantor::faults {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultOptions;
using testing::FaultServer;

constexpr std::uint64_t kMiB = 1 << 20;

TEST(FaultMatrix, ResetInTheMiddleOfAnUploadBodyFailsAndSendsNothingWhole) {
  // Silent: a counted body; with the bar: a chunked one. Either way the reset must surface.
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "with the bar");
    FaultServer server(Fault::kResetInRequestBody, FaultOptions().WithThreshold(kMiB));
    Scratch scratch;
    scratch.Sparse("big.bin", 16 * kMiB);
    std::vector<std::string> args{"upload", "big.bin"};
    if (silent) args.insert(args.begin(), "-s");
    const auto r = testsupport::RunProcess(scratch.Options(args, server.url() + "/api"));
    if (silent) {
      ExpectCleanFailure(r, kOrdinaryPeakKib);
    } else {
      EXPECT_EQ(r.Signal, 0);
      EXPECT_EQ(r.Status, 1);
      EXPECT_LT(r.PeakRssKib, Ceiling(kOrdinaryPeakKib));
    }
    EXPECT_NE(r.Err.find(fmt::format("Error: Post \"{}/api/uploads\": ", server.url())),
              std::string::npos)
        << r.Err.substr(0, 400);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(scratch.Entries(), std::set<std::string>{"big.bin"});
  }
}

TEST(FaultMatrix, ResetInTheMiddleOfADownloadLeavesNoPartialFile) {
  FaultServer server(Fault::kResetInAnswer,
                     FaultOptions().WithThreshold(200000).WithFilename("report.pdf"));
  Scratch scratch;
  const auto r =
      testsupport::RunProcess(scratch.Options({"-s", "download", "a1"}, server.url() + "/api"));
  ExpectCleanFailure(r, kOrdinaryPeakKib);
  EXPECT_NE(r.Err.find(fmt::format("Error: Get \"{}/api/uploads/a1/file\": ", server.url())),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(scratch.Entries(), std::set<std::string>{});
}

// Runs `args` and sends `sig` to the child once `ready` says the transfer is under way.
testsupport::ProcessResult RunAndSignal(testsupport::ProcessOptions options, int sig,
                                        const std::function<bool()>& ready) {
  std::thread signaller;
  options.Started = [&](int pid) {
    signaller = std::thread([pid, sig, &ready] {
      if (ready()) ::kill(pid, sig);
    });
  };
  auto result = testsupport::RunProcess(options);
  if (signaller.joinable()) signaller.join();
  return result;
}

// The child ended because of the signal: killed by it, or exited with a failure status.
void ExpectEndedBy(const testsupport::ProcessResult& r, int sig) {
  EXPECT_FALSE(r.TimedOut);
  EXPECT_TRUE(r.Signal == sig || (r.Signal == 0 && r.Status != 0))
      << "signal " << r.Signal << ", status " << r.Status;
  EXPECT_LT(r.PeakRssKib, Ceiling(kOrdinaryPeakKib));
}

TEST(FaultMatrix, InterruptOrTerminationInTheMiddleOfAnUploadSendsNothingWhole) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    // The server takes the first MiB and then stops reading, so the upload is surely in flight.
    FaultServer server(Fault::kSlowReader, FaultOptions().WithThreshold(kMiB));
    Scratch scratch;
    scratch.Sparse("big.bin", 64 * kMiB);
    const auto r = RunAndSignal(scratch.Options({"-s", "upload", "big.bin"}, server.url() + "/api"),
                                sig, [&] { return server.AwaitReceived(kMiB, 20s); });
    ExpectEndedBy(r, sig);
    EXPECT_GE(server.received(), kMiB);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(scratch.Entries(), std::set<std::string>{"big.bin"});
  }
}

TEST(FaultMatrix, InterruptOrTerminationInTheMiddleOfADownloadLeavesNoPartialFile) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    // 64 KiB every 50 ms: the body is still arriving when the signal comes.
    FaultServer server(Fault::kSlowFile,
                       FaultOptions().WithSize(64 * kMiB).WithFilename("big.iso"));
    Scratch scratch;
    const auto r = RunAndSignal(scratch.Options({"-s", "download", "a1"}, server.url() + "/api"),
                                sig, [&] { return server.AwaitSent(256 * 1024, 20s); });
    ExpectEndedBy(r, sig);
    EXPECT_LT(server.sent(), 64 * kMiB);
    EXPECT_EQ(scratch.Entries(), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace vantor::faults
