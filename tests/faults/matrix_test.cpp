// The fault matrix: the built binary (or, to reach a lowered answer ceiling, the command tree in
// this process) against servers that fail in one way each. Every run must end in the command's
// own result or one clear error line, without a crash, within bounded memory, without leaving
// partial files, and without the key reaching another host.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "faults/fault_support.h"
#include "support/fault_server.h"
#include "support/fixtures.h"
#include "support/http_server.h"
#include "support/in_process.h"

namespace vantor::faults {
namespace {

using testing::Fault;
using testing::FaultOptions;
using testing::FaultServer;

// One command of every kind the API has, with the method word and path its errors name.
struct Command {
  std::vector<std::string> Args;
  std::string Method;  // as errors write it
  std::string Path;
};

const std::vector<Command> kCommands = {
    {{"list"}, "Get", "/api/uploads"},
    {{"describe", "a1"}, "Get", "/api/uploads/a1"},
    {{"delete", "a1"}, "Delete", "/api/uploads/a1"},
    {{"modify", "-e", "2d", "a1"}, "Put", "/api/uploads/a1"},
    {{"form", "list"}, "Get", "/api/forms"},
    {{"form", "create", "-D", "drop"}, "Post", "/api/forms"},
    {{"form", "describe", "f1"}, "Get", "/api/forms/f1"},
    {{"form", "delete", "f1"}, "Delete", "/api/forms/f1"},
    {{"form", "modify", "-e", "2d", "f1"}, "Put", "/api/forms/f1"},
    {{"-s", "upload", "a.txt"}, "Post", "/api/uploads"},
    {{"-s", "download", "a1"}, "Get", "/api/uploads/a1/file"},
};

// The file the upload sends; every run finds it in its working directory.
constexpr const char* kUploaded = "a.txt";

std::string Name(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

// The error line of a failed exchange: the method word, the quoted URL and a cause that matches.
std::string ExchangeError(const Command& command, const std::string& server,
                          const std::string& cause) {
  return fmt::format("Error: {} \"{}{}\": {}\n", command.Method, server, command.Path, cause);
}

void ExpectErrorMatches(const testsupport::ProcessResult& r, const std::string& pattern) {
  EXPECT_TRUE(RE2::FullMatch(r.Err, pattern)) << "stderr: " << r.Err << "pattern: " << pattern;
}

TEST(FaultMatrix, RefusedConnectionFailsEveryCommandWithOneErrorLine) {
  const testing::DeadEndpoint dead;
  const std::string server = dead.url().substr(0, dead.url().size() - 4);
  for (const auto& command : kCommands) {
    SCOPED_TRACE(Name(command.Args));
    Scratch scratch;
    scratch.Write(kUploaded, "uploaded text\n");
    const auto r = testsupport::RunProcess(scratch.Options(command.Args, dead.url()));
    ExpectCleanFailure(r, kOrdinaryPeakKib);
    EXPECT_EQ(r.Err, ExchangeError(command, server,
                                   fmt::format("dial tcp 127.0.0.1:{}: connect: "
                                               "connection refused",
                                               dead.port())));
  }
}

TEST(FaultMatrix, ResetAfterTheRequestHeadFailsEveryCommandWithOneErrorLine) {
  for (const auto& command : kCommands) {
    SCOPED_TRACE(Name(command.Args));
    FaultServer server(Fault::kResetAfterHead);
    Scratch scratch;
    scratch.Write(kUploaded, "uploaded text\n");
    const auto r = testsupport::RunProcess(scratch.Options(command.Args, server.url() + "/api"));
    ExpectCleanFailure(r, kOrdinaryPeakKib);
    ExpectErrorMatches(r, RE2::QuoteMeta(fmt::format("Error: {} \"{}{}\": ", command.Method,
                                                     server.url(), command.Path)) +
                              ".*(reset|empty reply|closed).*\n");
    // The request itself arrived whole: the failure is the missing answer, not the sending.
    EXPECT_EQ(scratch.Entries(), std::set<std::string>{kUploaded});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].Target, command.Path);
  }
}

// A fault of the answer, the same for every command that reads one; `cause` is a pattern.
struct AnswerFault {
  const char* Name;
  vantor::testing::Fault Fault;
  FaultOptions Options;
  std::string Cause;
  int Requests;         // requests the server must have read
  const char* Pending;  // why the row cannot pass yet; null when it must
};

class AnswerFaults : public ::testing::TestWithParam<AnswerFault> {};

TEST_P(AnswerFaults, EndInOneClearErrorLine) {
  const AnswerFault& row = GetParam();
  if (row.Pending != nullptr) GTEST_SKIP() << row.Pending;
  // One command of each method that reads an answer as JSON (a download saves any body).
  for (const auto& command :
       {kCommands[0], kCommands[1], kCommands[3], kCommands[5], kCommands[9]}) {
    SCOPED_TRACE(Name(command.Args));
    FaultServer server(row.Fault, row.Options);
    Scratch scratch;
    scratch.Write(kUploaded, "uploaded text\n");
    const auto r = testsupport::RunProcess(scratch.Options(command.Args, server.url() + "/api"));
    ExpectCleanFailure(r, kOrdinaryPeakKib);
    ExpectErrorMatches(r, row.Cause);
    EXPECT_EQ(static_cast<int>(server.requests().size()), row.Requests);
    EXPECT_EQ(scratch.Entries(), std::set<std::string>{kUploaded});
  }
}

INSTANTIATE_TEST_SUITE_P(
    List, AnswerFaults,
    ::testing::Values(
        AnswerFault{"ResetInTheMiddleOfTheAnswer", Fault::kResetInAnswer,
                    FaultOptions().WithThreshold(30000),
                    R"(Error: \w+ "[^"]+": .*(reset|unexpected EOF).*\n)", 1, nullptr},
        // Long enough to be read in parts while it arrives: the reading stops with the answer.
        AnswerFault{"ResetInTheMiddleOfALongAnswer", Fault::kResetInAnswer,
                    FaultOptions().WithThreshold(3 << 20),
                    R"(Error: \w+ "[^"]+": .*(reset|unexpected EOF).*\n)", 1, nullptr},
        AnswerFault{"OneMegabyteHeaderLine", Fault::kHugeHeader, FaultOptions().WithSize(1 << 20),
                    R"(Error: \w+ "[^"]+": .*(header|large).*\n)", 1, nullptr},
        AnswerFault{"EndlessRedirectLoop", Fault::kRedirectLoop, FaultOptions(),
                    R"(Error: \w+ "[^"]+": stopped after 10 redirects\n)", 10, nullptr},
        AnswerFault{"SuccessStatusWithAnHtmlBody", Fault::kNotJson, FaultOptions(),
                    R"(Error: <html><body>Service moved</body></html>\n)", 1, nullptr},
        AnswerFault{"CorruptGzipBody", Fault::kCorruptGzip, FaultOptions(),
                    R"(Error: \w+ "[^"]+": gzip: .+\n)", 1, nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FaultMatrix, RedirectToAnotherHostNeverCarriesTheKey) {
  for (const auto& command : kCommands) {
    SCOPED_TRACE(Name(command.Args));
    testing::HttpServer other(
        std::vector<testing::Reply>{testing::Reply::Json(200, R"({"success":true})")});
    // Another host name for the same loopback address: a different origin.
    const std::string away = fmt::format("http://localhost:{}/elsewhere", other.port());
    FaultServer server(Fault::kRedirectAway, FaultOptions().WithLocation(away));
    Scratch scratch;
    scratch.Write(kUploaded, "uploaded text\n");
    auto options = scratch.Options(command.Args, server.url() + "/api");
    options.Environment["VANTOR_APIKEY"] = "secret-key-7";
    const auto r = testsupport::RunProcess(options);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Signal, 0);
    EXPECT_LT(r.PeakRssKib, Ceiling(kOrdinaryPeakKib));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].Header("Authorization"), "Bearer secret-key-7");
    // The redirect is followed (the command succeeds or fails on the other host's answer), but
    // the key stays with the origin it was configured for.
    ASSERT_EQ(other.requests().size(), 1u) << r.Err;
    EXPECT_FALSE(other.requests()[0].HasHeader("Authorization"));
    EXPECT_EQ(other.requests()[0].Head.find("secret-key-7"), std::string::npos);
    EXPECT_EQ(other.requests()[0].Body.find("secret-key-7"), std::string::npos);
  }
}

// The answer body held in memory has a ceiling; these runs lower it to 64 MiB through the client
// seams and run the command in the test program, so they move megabytes rather than the built-in
// gigabyte before they reach it. (A run of the built program against the real ceiling, under an
// address-space limit, is in tests/e2e/ops_limits_test.cpp.)
testsupport::ProcessResult ListAtTheLoweredCeiling(const std::string& endpoint) {
  return testsupport::RunWithBodyLimit({"--retries", "0", "--endpoint", endpoint, "list"},
                                       std::size_t{64} << 20);
}

TEST(FaultMatrix, GzipBombEndsAtTheCeilingWithOneErrorLine) {
  // About 5 MB on the wire inflating to 5 GiB of zero bytes.
  FaultServer server(Fault::kGzipBomb, FaultOptions().WithSize(5ull << 30));
  const auto r = ListAtTheLoweredCeiling(server.url() + "/api");
  ExpectCleanFailure(r, 2l << 20);
  ExpectErrorMatches(r, R"(Error: .*(limit|large).*\n)");
}

TEST(FaultMatrix, ListingOfSeveralGigabytesEndsAtTheCeilingWithOneErrorLine) {
  // Made while it is sent: the server holds 64 KiB of it at a time.
  FaultServer server(Fault::kHugeListing, FaultOptions().WithSize(3ull << 30));
  const auto r = ListAtTheLoweredCeiling(server.url() + "/api");
  ExpectCleanFailure(r, 2l << 20);
  ExpectErrorMatches(r, R"(Error: .*(limit|large).*\n)");
  EXPECT_LT(server.sent(), 3ull << 30) << "the client must stop reading at its ceiling";
}

}  // namespace
}  // namespace vantor::faults
