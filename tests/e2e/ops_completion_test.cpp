// Completion of record ids through the built program, where case files cannot say it: a server that
// drops connections (and how often it is tried), and a session in a real bash. The candidates
// themselves are case files under tests/e2e/cases/completion/.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
  if (r.Method == "GET" && r.Target == "/api/uploads") {
    return Reply::Json(200, R"({"success":true,"uploads":[)"
                            R"({"id":"b2","description":"second"},)"
                            R"({"id":"a1","description":"first"},)"
                            R"({"id":"c3"}]})");
  }
  if (r.Method == "GET" && r.Target == "/api/forms") {
    return Reply::Json(200, R"({"success":true,"forms":[{"id":"f1","description":"drop box"}]})");
  }
  return Reply::Json(404, R"({"success":false})");
}

// The endpoint and key come from the configuration file, as the layering gives them.
class IdCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Write("vantor.json",
                   fmt::format(R"({{"endpoint": "{}/api", "apikey": "k3y"}})", server_.url()));
  }

  HttpServer server_{listing};
  Scratch scratch_;
};

TEST_F(IdCompletion, NothingWhenTheServerFails) {
  DeadEndpoint dead;
  RawServer dropping([](Connection& connection) { connection.Close(); });
  HttpServer failing(std::vector<Reply>{Reply::Json(500, R"({"success":true,"uploads":[]})")});
  HttpServer garbage(std::vector<Reply>{Reply::Text(200, "<html>")});
  for (const std::string& endpoint : {dead.url(), dropping.url(), failing.url(), garbage.url()}) {
    SCOPED_TRACE(endpoint);
    // Retries and debug mode of the configuration are left aside.
    scratch_.Write("vantor.json",
                   fmt::format(R"({{"endpoint": "{}", "retries": 5, "debug": true}})", endpoint));
    for (const Args& words : {Args{"describe", ""}, Args{"form", "delete", "x", ""}}) {
      Args args = {"__complete"};
      args.insert(args.end(), words.begin(), words.end());
      auto r = scratch_.Vantor(args);
      EXPECT_EQ(r.Status, 0);
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Out, ":nofiles\n");
    }
  }
  EXPECT_EQ(dropping.connections(), 2);  // one attempt each
  EXPECT_EQ(failing.requests().size(), 2u);
}

// Sources the bash script of `vantor completion bash`, completes `words` (the last one being the
// word under the cursor) the way readline would, and returns COMPREPLY.
Lines bashComplete(const Scratch& scratch, const Args& words) {
  auto script = scratch.Vantor({"completion", "bash"});
  EXPECT_EQ(script.Status, 0);
  scratch.Write("completion.bash", script.Out);
  std::string call = "source ./completion.bash || exit 9\n";
  call += "COMP_WORDS=('" VANTOR_BINARY "'";
  for (const auto& w : words) call += " '" + w + "'";
  call += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\n";
  call += "COMPREPLY=()\n_vantor_complete || exit 8\n";
  call += "for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done\n";
  auto r =
      testsupport::RunProcess(scratch.Options({"--norc", "--noprofile", "-c", call}, "/bin/bash"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  return testsupport::OutputLines(r.Out);
}

TEST_F(IdCompletion, InBash) {
  EXPECT_EQ(bashComplete(scratch_, {"describe", ""}), (Lines{"b2  (second)", "a1  (first)", "c3"}));
  EXPECT_EQ(bashComplete(scratch_, {"rm", "b2", "a"}), Lines{"a1"});  // one candidate: bare
  EXPECT_EQ(bashComplete(scratch_, {"form", "info", ""}), Lines{"f1"});

  DeadEndpoint dead;
  scratch_.Write("vantor.json", fmt::format(R"({{"endpoint": "{}"}})", dead.url()));
  EXPECT_EQ(bashComplete(scratch_, {"describe", ""}), Lines{});
}

// What an interactive zsh shows for `line` followed by two tabs, with the script of
// `vantor completion zsh` loaded: zsh drives a second, interactive zsh on a pseudo-terminal of
// its own (zpty) and prints what that terminal received.
std::string zshListing(const Scratch& scratch, const std::string& line) {
  auto script = scratch.Vantor({"completion", "zsh"});
  EXPECT_EQ(script.Status, 0);
  scratch.Write("_vantor", script.Out);
  // The driver waits for the prompt, types the line and two tabs, and reads until the listing
  // has come (and a little longer, for its last lines).
  const std::string start =
      "zmodload zsh/zpty\n"
      "zpty z 'TERM=dumb zsh -f -i'\n"
      "zpty -w z \"autoload -U compinit; compinit -u -D; source ./_vantor; PS1='> '; "
      "print RE''ADY\"\n"
      "zpty -r z chunk '*READY*'\n";
  const std::string type = "zpty -w -n z $'" + line + "\\t\\t'\n";
  const std::string read =
      "seen=\n"
      "for i in {1..100}; do\n"
      "  while zpty -r -t z chunk; do seen+=$chunk; done\n"
      "  [[ $seen == *' -- '* ]] && break\n"
      "  sleep 0.1\n"
      "done\n"
      "sleep 0.3\n"
      "while zpty -r -t z chunk; do seen+=$chunk; done\n"
      "print -r -- \"$seen\"\n"
      "zpty -d z\n";
  scratch.Write("drive.zsh", start + type + read);
  auto options = scratch.Options({"-f", "drive.zsh"}, "/usr/bin/zsh");
  options.Environment["PATH"] =
      std::filesystem::path(VANTOR_BINARY).parent_path().string() + ":/usr/bin:/bin";
  auto r = testsupport::RunProcess(options);
  EXPECT_EQ(r.Status, 0) << r.Err;
  return r.Out;
}

// What fish offers for `line` (complete -C runs the script of `vantor completion fish`).
std::string fishCandidates(const Scratch& scratch, const std::string& line) {
  auto script = scratch.Vantor({"completion", "fish"});
  EXPECT_EQ(script.Status, 0);
  scratch.Write("completion.fish", script.Out);
  auto options = scratch.Options(
      {"--no-config", "-c", "source ./completion.fish; and complete -C '" + line + "'"},
      "/usr/bin/fish");
  options.Environment["PATH"] =
      std::filesystem::path(VANTOR_BINARY).parent_path().string() + ":/usr/bin:/bin";
  auto r = testsupport::RunProcess(options);
  EXPECT_EQ(r.Status, 0) << r.Err;
  return r.Out;
}

TEST(IdCompletionInShells, BashZshAndFishShowTheSameDescriptions) {
  // The server's control characters reach the shells as escapes (\x1b, \a), and a description
  // or id of its own may hold backslashes; every shell must show them as they come.
  HttpServer server(std::vector<Reply>{Reply::Json(
      200,
      R"({"success":true,"uploads":[{"id":"e1","description":"evil\u001b]0;PWNED\u0007 a\\b"},)"
      R"({"id":"c\\d2","description":"plain"}]})")});
  Scratch scratch;
  scratch.Write("vantor.json", fmt::format(R"({{"endpoint": "{}/api"}})", server.url()));
  const std::string shown = R"(evil\x1b]0;PWNED\a a\b)";
  ASSERT_EQ(scratch.Vantor({"__complete", "describe", ""}).Out,
            "e1\t" + shown + "\nc\\d2\tplain\n:nofiles\n");

  // bash pads the values to the widest one as it is inserted (c\\d2, quoted).
  const Lines bash = bashComplete(scratch, {"describe", ""});
  EXPECT_EQ(bash, (Lines{"e1     (" + shown + ")", "c\\\\d2  (plain)"}));
  const std::string fish = fishCandidates(scratch, "vantor describe ");
  EXPECT_NE(fish.find("e1\t" + shown + "\n"), std::string::npos) << fish;
  const std::string zsh = zshListing(scratch, "vantor describe ");
  EXPECT_NE(zsh.find("e1    -- " + shown), std::string::npos) << zsh;
  EXPECT_NE(zsh.find("c\\d2  -- plain"), std::string::npos) << zsh;
}

}  // namespace
}  // namespace vantor::ops_e2e
