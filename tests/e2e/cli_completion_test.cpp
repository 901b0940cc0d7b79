// Shell completion through the built program: the bash script is sourced in a real bash and asked
// for candidates the way readline would; the zsh and fish scripts must at least parse.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using vantor::testsupport::ProcessOptions;
using vantor::testsupport::RunProcess;
using vantor::testsupport::RunVantor;
using Lines = std::vector<std::string>;

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work" / "sub");
    std::ofstream(dir_ / "work" / "a.txt") << "a";
    std::ofstream(dir_ / "work" / "b file.txt") << "b";
  }
  // Writes the script that `vantor completion <shell> [extra]` prints and returns its path.
  fs::path script(const std::string& shell, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"completion", shell};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunVantor(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    fs::path path = dir_ / ("script-" + shell + std::to_string(extra.size()));
    std::ofstream(path) << r.Out;
    return path;
  }

  // Sources the bash script, fills COMP_WORDS with the program and `words` (the last one being
  // the word under the cursor), calls the completion function and returns COMPREPLY.
  Lines bashComplete(const fs::path& bash_script, const Lines& words) {
    std::string call = "source '" + bash_script.string() + "' || exit 9\n";
    call += "COMP_WORDS=('" VANTOR_BINARY "'";
    for (const auto& w : words) call += " '" + w + "'";
    call += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\n";
    call += "COMPREPLY=()\n_vantor_complete || exit 8\n";
    call += "for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done\n";
    ProcessOptions options;
    options.Program = "/bin/bash";
    options.Args = {"--norc", "--noprofile", "-c", call};
    options.WorkingDirectory = (dir_ / "work").string();
    auto r = RunProcess(options);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    return vantor::testsupport::OutputLines(r.Out);
  }

  vantor::testsupport::TempDir temp_{"vantor-completion"};
  fs::path dir_ = temp_.path();
};

std::string described(const std::string& value, std::size_t width, const std::string& text) {
  return fmt::format("{:<{}}  ({})", value, width, text);
}

TEST_F(Completion, BashOffersCommandsFlagsAndFiles) {
  const fs::path bash = script("bash");

  EXPECT_EQ(
      bashComplete(bash, {""}),
      (Lines{described("upload", 10, "Upload files"), described("list", 10, "List uploads"),
             described("delete", 10, "Delete an upload"),
             described("describe", 10, "Describe an upload"),
             described("download", 10, "Download a file"),
             described("modify", 10, "Modify an upload"), described("form", 10, "Form commands"),
             described("help", 10, "Help about any command"),
             described("completion", 10,
                       "Generate the autocompletion script for the specified shell")}));
  // One candidate is inserted bare.
  EXPECT_EQ(bashComplete(bash, {"li"}), Lines{"list"});
  EXPECT_EQ(bashComplete(bash, {"do"}), Lines{"download"});
  // Subcommands of a group, reached through its alias and after a global flag with a value.
  EXPECT_EQ(bashComplete(bash, {"-r", "5", "f", "d"}),
            (Lines{described("delete", 8, "Delete an form"),
                   described("describe", 8, "Describe an form.")}));

  // Flags after "-": the command's own and the global ones, with their help texts.
  Lines flags = bashComplete(bash, {"list", "-"});
  EXPECT_NE(std::find(flags.begin(), flags.end(),
                      described("--apicontext", 12, "Filter by given API context")),
            flags.end());
  EXPECT_NE(
      std::find(flags.begin(), flags.end(), described("-q", 12, "Filter by given query regexp")),
      flags.end());
  EXPECT_EQ(flags.size(), 19u);  // ten long forms, nine short ones; no file names
  EXPECT_EQ(bashComplete(bash, {"list", "--q"}), Lines{"--query"});

  // File names for upload, and none for list.
  Lines files = bashComplete(bash, {"upload", ""});
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Lines{"a.txt", "b file.txt", "sub"}));
  EXPECT_EQ(bashComplete(bash, {"up", "-e", "1d", "a"}), Lines{"a.txt"});
  EXPECT_EQ(bashComplete(bash, {"list", ""}), Lines{});
  EXPECT_EQ(bashComplete(bash, {"nothing", ""}), Lines{});
}

TEST_F(Completion, BashWithoutDescriptions) {
  const fs::path bash = script("bash", {"--no-descriptions"});
  EXPECT_EQ(bashComplete(bash, {"form", ""}),
            (Lines{"create", "list", "delete", "describe", "modify"}));
  EXPECT_EQ(bashComplete(bash, {"completion", ""}), (Lines{"bash", "zsh", "fish", "powershell"}));
}

TEST_F(Completion, ZshAndFishScriptsParse) {
  for (auto [shell, check] : {std::pair<std::string, std::string>{"zsh", "-n"},
                              std::pair<std::string, std::string>{"fish", "--no-execute"}}) {
    for (bool descriptions : {true, false}) {
      SCOPED_TRACE(shell);
      fs::path path = script(shell, descriptions ? Lines{} : Lines{"--no-descriptions"});
      ProcessOptions options;
      options.Program = "/usr/bin/" + shell;
      options.Args = {check, path.string()};
      auto r = RunProcess(options);
      EXPECT_EQ(r.Failure, "");
      EXPECT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(r.Err, "");
    }
  }
}

TEST_F(Completion, FishOffersCandidates) {
  // fish can complete a command line on request (complete -C), which runs the script for real.
  const fs::path fish = script("fish");
  auto complete = [&](const std::string& line) {
    ProcessOptions options;
    options.Program = "/usr/bin/fish";
    options.Args = {"--no-config", "-c",
                    "source '" + fish.string() + "'; and complete -C '" + line + "'"};
    options.Environment["PATH"] = fs::path(VANTOR_BINARY).parent_path().string() + ":/usr/bin:/bin";
    options.WorkingDirectory = (dir_ / "work").string();
    auto r = RunProcess(options);
    EXPECT_EQ(r.Status, 0) << r.Err;
    return r.Out;
  };
  EXPECT_EQ(complete("vantor li"), "list\tList uploads\n");
  EXPECT_EQ(complete("vantor form d"), "delete\tDelete an form\ndescribe\tDescribe an form.\n");
  EXPECT_EQ(complete("vantor list --q"), "--query\tFilter by given query regexp\n");
  EXPECT_EQ(complete("vantor upload a"), "a.txt\n");
  EXPECT_EQ(complete("vantor list "), "");
}

TEST(CompleteProtocol, CandidatesThenDirective) {
  auto r = RunVantor({"__complete", "form", "c"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "create\tCreate a new form\n:nofiles\n");
  r = RunVantor({"__completeNoDesc", "form", "c"});
  EXPECT_EQ(r.Out, "create\n:nofiles\n");
  r = RunVantor({"__complete", "upload", "-D", "x", ""});
  EXPECT_EQ(r.Out, ":files\n");
  r = RunVantor({"__complete", "--config", ""});  // a path is expected
  EXPECT_EQ(r.Out, ":files\n");
  // The hidden command exists only when it is asked for first.
  vantor::testing::DeadEndpoint dead;
  r = RunVantor({"list", "__complete", "-r", "0", "-p", dead.url()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(r.Err.starts_with("Error: Get \"" + dead.url() + "/uploads\": ")) << r.Err;
  r = RunVantor({"__comp"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "Error: unknown command \"__comp\" for \"vantor\"\nRun 'vantor --help' for usage.\n");
}

}  // namespace
