// Completion of record ids through the built program, where case files cannot say it: a server that
// drops connections (and how often it is tried), and a session in a real bash. The candidates
// themselves are case files under tests/e2e/cases/completion/.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/ops_support.h"
#include "support/http_server.h"

namespace vantor::ops_e2e {
namespace {

using testing::Connection;
using testing::HttpServer;
using testing::RawServer;
using testing::RecordedRequest;
using testing::Reply;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

Reply listing(const RecordedRequest& r) {
  if (r.method == "GET" && r.target == "/api/uploads") {
    return Reply::Json(200, R"({"success":true,"uploads":[)"
                            R"({"id":"b2","description":"second"},)"
                            R"({"id":"a1","description":"first"},)"
                            R"({"id":"c3"}]})");
  }
  if (r.method == "GET" && r.target == "/api/forms") {
    return Reply::Json(200, R"({"success":true,"forms":[{"id":"f1","description":"drop box"}]})");
  }
  return Reply::Json(404, R"({"success":false})");
}

// The endpoint and key come from the configuration file, as the layering gives them.
class IdCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.Write("vantor.json",
                  fmt::format(R"({{"endpoint": "{}/api", "apikey": "k3y"}})", server.url()));
  }

  HttpServer server{listing};
  Scratch scratch;
};

TEST_F(IdCompletion, NothingWhenTheServerFails) {
  DeadEndpoint dead;
  RawServer dropping([](Connection& connection) { connection.Close(); });
  HttpServer failing(std::vector<Reply>{Reply::Json(500, R"({"success":true,"uploads":[]})")});
  HttpServer garbage(std::vector<Reply>{Reply::Text(200, "<html>")});
  for (const std::string& endpoint : {dead.url(), dropping.url(), failing.url(), garbage.url()}) {
    SCOPED_TRACE(endpoint);
    // Retries and debug mode of the configuration are left aside.
    scratch.Write("vantor.json",
                  fmt::format(R"({{"endpoint": "{}", "retries": 5, "debug": true}})", endpoint));
    for (const Args& words : {Args{"describe", ""}, Args{"form", "delete", "x", ""}}) {
      Args args = {"__complete"};
      args.insert(args.end(), words.begin(), words.end());
      auto r = scratch.Vantor(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, ":nofiles\n");
    }
  }
  EXPECT_EQ(dropping.connections(), 2);  // one attempt each
  EXPECT_EQ(failing.requests().size(), 2u);
}

// Sources the bash script of `vantor completion bash`, completes `words` (the last one being the
// word under the cursor) the way readline would, and returns COMPREPLY.
Lines bashComplete(const Scratch& scratch, const Args& words) {
  auto script = scratch.Vantor({"completion", "bash"});
  EXPECT_EQ(script.status, 0);
  scratch.Write("completion.bash", script.out);
  std::string call = "source ./completion.bash || exit 9\n";
  call += "COMP_WORDS=('" VANTOR_BINARY "'";
  for (const auto& w : words) call += " '" + w + "'";
  call += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\n";
  call += "COMPREPLY=()\n_vantor_complete || exit 8\n";
  call += "for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done\n";
  auto r =
      testsupport::RunProcess(scratch.Options({"--norc", "--noprofile", "-c", call}, "/bin/bash"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return testsupport::OutputLines(r.out);
}

TEST_F(IdCompletion, InBash) {
  EXPECT_EQ(bashComplete(scratch, {"describe", ""}), (Lines{"b2  (second)", "a1  (first)", "c3"}));
  EXPECT_EQ(bashComplete(scratch, {"rm", "b2", "a"}), Lines{"a1"});  // one candidate: bare
  EXPECT_EQ(bashComplete(scratch, {"form", "info", ""}), Lines{"f1"});

  DeadEndpoint dead;
  scratch.Write("vantor.json", fmt::format(R"({{"endpoint": "{}"}})", dead.url()));
  EXPECT_EQ(bashComplete(scratch, {"describe", ""}), Lines{});
}

}  // namespace
}  // namespace vantor::ops_e2e
