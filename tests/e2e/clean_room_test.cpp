// Children of the tests run in a clean room: whatever the developer's own environment, home and
// working directory hold, the built program sees only what the test gives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/case_file.h"
#include "support/fixtures.h"
#include "support/http_server.h"
#include "support/process.h"

namespace vantor::testsupport {
namespace {

namespace fs = std::filesystem;
using testing::DeadEndpoint;
using testing::HttpServer;
using testing::Reply;
using testing::ScopedEnv;

// A developer's machine at its worst: settings that would break every run if they got through.
class HostileMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / ".config" / "vantor");
    std::ofstream(home_.path() / ".config" / "vantor" / "vantor.json") << "{ broken";
    std::ofstream(cwd_.path() / "vantor.json") << "[ broken too";
    old_cwd_ = fs::current_path();
    fs::current_path(cwd_.path());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_.port());
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env_.Set(name, proxy);
    }
    env_.Set("no_proxy", "");
    env_.Set("VANTOR_RETRIES", "x");
    env_.Set("VANTOR_ENDPOINT", dead_.url());
    env_.Set("VANTOR_APIKEY", "leaked");
    env_.Set("VANTOR_DEBUG", "true");
    env_.Set("HOME", home_.path().string());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  DeadEndpoint dead_;
  TempDir home_{"vantor-hostile-home"};
  TempDir cwd_{"vantor-hostile-cwd"};
  fs::path old_cwd_;
  ScopedEnv env_;
};

TEST_F(HostileMachine, TheChildSeesOnlyPathLocaleAndAFreshHome) {
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  ProcessOptions options;
  options.Program = "/bin/sh";
  options.Args = {"-c", "env; echo cwd=$(pwd); ls -A \"$HOME\" .; echo end"};
  auto r = RunProcess(options);
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::istringstream lines(r.Out);
  std::string line, child_home, child_cwd;
  std::vector<std::string> names;
  while (std::getline(lines, line) && line != "end") {
    if (line.starts_with("HOME=")) child_home = line.substr(5);
    if (line.starts_with("cwd=")) child_cwd = line.substr(4);
    const auto eq = line.find('=');
    if (eq != std::string::npos && !line.starts_with("cwd=")) names.push_back(line.substr(0, eq));
  }
  for (const std::string& name : names) {
    // The shell adds PWD, SHLVL and _ of its own.
    const bool allowed = name == "PATH" || name == "HOME" || name == "LANG" ||
                         name.starts_with("LC_") || name == "PWD" || name == "SHLVL" ||
                         name == "_" || name == "OLDPWD";
    EXPECT_TRUE(allowed) << name << " reached the child";
  }
  EXPECT_NE(r.Out.find("LC_ALL=C.UTF-8\n"), std::string::npos) << "the locale is kept";
  EXPECT_FALSE(child_home.empty());
  EXPECT_NE(child_home, home_.path().string());
  EXPECT_NE(child_cwd, cwd_.path().string());
  EXPECT_NE(child_cwd, child_home);
  // Both directories are empty, and neither outlives the run.
  EXPECT_EQ(r.Out.find("vantor.json"), std::string::npos) << r.Out;
  EXPECT_FALSE(fs::exists(child_home));
  EXPECT_FALSE(fs::exists(child_cwd));
}

TEST_F(HostileMachine, TheProgramIsUnaffected) {
  HttpServer server(std::vector<Reply>{Reply::Json(200, R"({"success":true,"uploads":[]})")});
  auto r = RunVantor({"-p", server.url() + "/api", "list"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);  // straight to the server, not through the proxy
  EXPECT_EQ(requests[0].Target, "/api/uploads");
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));

  // What a test sets does reach the child.
  r = RunVantor({"list"}, {{"VANTOR_ENDPOINT", server.url() + "/api"}, {"VANTOR_RETRIES", "0"}});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(server.requests().size(), 2u);
}

// GnuTLS comes in with libcurl but is never used; its setup at load time is skipped, so its own
// debug setting has nothing to report (with the setup, the first lines arrive before main).
TEST(LoadTime, GnutlsIsNotSetUp) {
  const auto r = RunVantor({"--version"}, {{"GNUTLS_DEBUG_LEVEL", "9"}});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
}

TEST_F(HostileMachine, CaseFilesAreUnaffected) {
  // The case asks for a request without a key, straight to the server, and a clean exit.
  const std::string file = "list/empty.yaml";
  const auto failures = e2e::RunCaseFile(VANTOR_SOURCE_DIR "/tests/e2e/cases/" + file, file);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace vantor::testsupport
