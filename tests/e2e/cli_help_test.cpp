// The built program's help texts, error lines and exit statuses, compared in full.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/ops_support.h"
#include "support/process.h"

namespace {

using vantor::testsupport::RunVantor;

// Each subcommand text below appends this block after its "Global Flags:" heading, so a change to
// a global flag is made here and in kRootUsage. It must stay defined before those constants:
// globals in one source file are constructed in order, and a text placed above it would read a
// string not yet constructed.
const std::string kGlobalFlags =
    "  -a, --apikey string     Api key to use\n"
    "  -c, --config string     custom config file\n"
    "  -d, --debug             Enable debugging\n"
    "  -p, --endpoint string   upload api endpoint url (default "
    "\"http://localhost:8080/api/v1\")\n"
    "  -r, --retries int       How often shall we retry to access our endpoint (default 3)\n"
    "  -s, --silent            Disable progress bar and other noise\n"
    "  -v, --version           Print program version\n";

// Spells the global flags out again instead of appending kGlobalFlags, because the root command
// lists them as its own flags, with --help sorted in between --endpoint and --retries. It ends in
// one newline; the error cases add the second one themselves.
const std::string kRootUsage =
    "Usage:\n"
    "  vantor [options] [flags]\n"
    "  vantor [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  delete      Delete an upload\n"
    "  describe    Describe an upload\n"
    "  download    Download a file\n"
    "  form        Form commands\n"
    "  help        Help about any command\n"
    "  list        List uploads\n"
    "  modify      Modify an upload\n"
    "  upload      Upload files\n"
    "\n"
    "Flags:\n"
    "  -a, --apikey string     Api key to use\n"
    "  -c, --config string     custom config file\n"
    "  -d, --debug             Enable debugging\n"
    "  -p, --endpoint string   upload api endpoint url (default "
    "\"http://localhost:8080/api/v1\")\n"
    "  -h, --help              help for vantor\n"
    "  -r, --retries int       How often shall we retry to access our endpoint (default 3)\n"
    "  -s, --silent            Disable progress bar and other noise\n"
    "  -v, --version           Print program version\n"
    "\n"
    "Use \"vantor [command] --help\" for more information about a command.\n";

// Help puts a description and a blank line before the usage, while errors print the usage alone,
// hence two constants.
const std::string kRootHelp = "Manage files on an upload api server.\n\n" + kRootUsage;

// Flags and global flags are aligned separately: "--apicontext string" pushes the help texts here
// to column 28, while those in kGlobalFlags start at column 26. A longer flag name therefore
// shifts only its own block. A flag without a short form is indented by six spaces to line up with
// the others.
const std::string kListUsage =
    "Usage:\n"
    "  vantor list [options] [file ..] [flags]\n"
    "\n"
    "Aliases:\n"
    "  list, ls, l\n"
    "\n"
    "Flags:\n"
    "      --apicontext string   Filter by given API context\n"
    "  -h, --help                help for list\n"
    "  -q, --query string        Filter by given query regexp\n"
    "\n"
    "Global Flags:\n" +
    kGlobalFlags;

// Has no description in front, since only failing upload runs are compared with it. A flag added
// to upload must appear here too, or the error cases fail.
const std::string kUploadUsage =
    "Usage:\n"
    "  vantor upload [options] [file ..] [flags]\n"
    "\n"
    "Aliases:\n"
    "  upload, up, u\n"
    "\n"
    "Flags:\n"
    "  -D, --description string   Description of the upload\n"
    "  -e, --expire string        Expire setting: asap or duration (accepted shortcuts: dmh)\n"
    "  -h, --help                 help for upload\n"
    "\n"
    "Global Flags:\n" +
    kGlobalFlags;

// A command with subcommands has two use lines, a command list and a closing hint; the hint
// follows the global flags after a blank line.
const std::string kFormUsage =
    "Usage:\n"
    "  vantor form {create|delete|modify|list} [flags]\n"
    "  vantor form [command]\n"
    "\n"
    "Aliases:\n"
    "  form, frm, f\n"
    "\n"
    "Available Commands:\n"
    "  create      Create a new form\n"
    "  delete      Delete an form\n"
    "  describe    Describe an form.\n"
    "  list        List formss\n"
    "  modify      Modify a form\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for form\n"
    "\n"
    "Global Flags:\n" +
    kGlobalFlags +
    "\n"
    "Use \"vantor form [command] --help\" for more information about a command.\n";

// Unlike the usage constants, this one includes the description, because it is reached only
// through help: by the full names after "help", and by the aliases "f +" with --help.
const std::string kFormCreateHelp =
    "Create a new form for consumers so they can upload something.\n"
    "\n"
    "Usage:\n"
    "  vantor form create [options] [flags]\n"
    "\n"
    "Aliases:\n"
    "  create, add, +\n"
    "\n"
    "Flags:\n"
    "  -D, --description string   Description of the form\n"
    "  -e, --expire string        Expire setting: asap or duration (accepted shortcuts: dmh)\n"
    "  -h, --help                 help for create\n"
    "  -n, --notify string        Email address to get notified when consumer has uploaded files\n"
    "\n"
    "Global Flags:\n" +
    kGlobalFlags;

// Filled by position in the tables. Out and Err are both strings, so swapping them still compiles
// and shows up only as a failing test.
struct Expect {
  std::vector<std::string> Args;
  int Status;
  std::string Out, Err;
};

// Runs one row and compares status and both streams exactly. The ASSERT needs a function returning
// void and leaves only this function, so the caller's loop goes on with the next row.
void check(const Expect& e) {
  SCOPED_TRACE(::testing::PrintToString(e.Args));
  auto r = RunVantor(e.Args);
  ASSERT_EQ(r.Failure, "");
  EXPECT_EQ(r.Status, e.Status);
  EXPECT_EQ(r.Out, e.Out);
  EXPECT_EQ(r.Err, e.Err);
}

// Help goes to standard output with status 0. An unknown help topic also ends with 0, but its text
// goes to standard error. A bare "form" prints help as well, and an extra word after -h is
// ignored.
TEST(CliHelp, WholeTexts) {
  // The element type is written out because nested braces alone would not tell the compiler to
  // build Expect values.
  for (const Expect& e : std::vector<Expect>{
           {{"--help"}, 0, kRootHelp, ""},
           {{"-h"}, 0, kRootHelp, ""},
           {{"help"}, 0, kRootHelp, ""},
           {{"list", "--help"}, 0, "List uploads\n\n" + kListUsage, ""},
           {{"ls", "-h", "extra"}, 0, "List uploads\n\n" + kListUsage, ""},
           {{"form"}, 0, "Manage upload forms.\n\n" + kFormUsage, ""},
           {{"help", "form", "create"}, 0, kFormCreateHelp, ""},
           {{"f", "+", "--help"}, 0, kFormCreateHelp, ""},
           {{"help", "nothing"}, 0, "", "Unknown help topic [`nothing`]\n" + kRootUsage},
       }) {
    check(e);
  }
}

TEST(CliHelp, CompletionTexts) {
  auto r = RunVantor({"completion"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "Generate the autocompletion script for vantor for the specified shell.\n"
            "See each sub-command's help for details on how to use the generated script.\n"
            "\n"
            "Usage:\n"
            "  vantor completion [command]\n"
            "\n"
            "Available Commands:\n"
            "  bash        Generate the autocompletion script for bash\n"
            "  fish        Generate the autocompletion script for fish\n"
            "  powershell  Generate the autocompletion script for powershell\n"
            "  zsh         Generate the autocompletion script for zsh\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for completion\n"
            "\n"
            "Global Flags:\n" +
                kGlobalFlags +
                "\n"
                "Use \"vantor completion [command] --help\" for more information about a "
                "command.\n");
  // Only bash shows its use line without " [flags]"; every shell explains both ways to load.
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    auto h = RunVantor({"completion", shell, "--help"});
    EXPECT_EQ(h.Status, 0);
    // Includes the line breaks on both sides so that the whole use line is matched: for zsh "\n
    // vantor completion zsh [flags]\n", for bash the line must end right after the name.
    const std::string use = std::string("\n  vantor completion ") + shell +
                            (std::string(shell) == "bash" ? "\n" : " [flags]\n");
    EXPECT_NE(h.Out.find("Usage:" + use), std::string::npos) << h.Out;
    EXPECT_NE(h.Out.find("      --no-descriptions   disable completion descriptions\n"),
              std::string::npos);
    EXPECT_NE(h.Out.find("current shell session"), std::string::npos);
    EXPECT_NE(h.Out.find("every new session"), std::string::npos);
  }
}

// Two shapes of failure: an unknown command gets suggestions and a one-line hint, while a bad flag
// or missing argument gets the usage of the command concerned, even when the flag stands before
// it, as in "--retries x list".
TEST(CliErrors, MessagesUsageAndStatus) {
  // Starts with a newline for both uses: after a suggestion list, which already ends its line, it
  // makes a blank line; for "zzzzzzz", which has no suggestions, it merely ends the message.
  const std::string suggest_tail = "\nRun 'vantor --help' for usage.\n";
  // The suggestions cover a near spelling ("uplod"), a prefix with two matches ("de") and
  // different case ("LIST"). In "-dr" the d takes no value, so the error names r, which has
  // nothing after it.
  for (const Expect& e : std::vector<Expect>{
           {{}, 1, "", "Error: No command specified!\n" + kRootUsage + "\n"},
           {{"--version"}, 0, "This is vantor version " VANTOR_TEST_VERSION "\n", ""},
           {{"--", "x"}, 0, "", ""},
           {{"form", "nothing"}, 0, "", ""},
           {{"uplod"},
            1,
            "",
            "Error: unknown command \"uplod\" for \"vantor\"\n\nDid you mean this?\n\tupload\n" +
                suggest_tail},
           {{"de"},
            1,
            "",
            "Error: unknown command \"de\" for \"vantor\"\n\nDid you mean this?\n\tdelete\n"
            "\tdescribe\n" +
                suggest_tail},
           {{"LIST"},
            1,
            "",
            "Error: unknown command \"LIST\" for \"vantor\"\n\nDid you mean this?\n\tlist\n" +
                suggest_tail},
           {{"zzzzzzz"}, 1, "", "Error: unknown command \"zzzzzzz\" for \"vantor\"" + suggest_tail},
           {{"--retries", "x", "list"},
            1,
            "",
            "Error: invalid argument \"x\" for \"-r, --retries\" flag: parsing \"x\": invalid "
            "syntax\n" +
                kListUsage + "\n"},
           {{"upload", "--notify", "x", "f"},
            1,
            "",
            "Error: unknown flag: --notify\n" + kUploadUsage + "\n"},
           {{"upload"}, 1, "", "Error: No files specified to upload!\n" + kUploadUsage + "\n"},
           {{"list", "-x"},
            1,
            "",
            "Error: unknown shorthand flag: 'x' in -x\n" + kListUsage + "\n"},
           {{"list", "--retries"},
            1,
            "",
            "Error: flag needs an argument: --retries\n" + kListUsage + "\n"},
           {{"list", "-dr"},
            1,
            "",
            "Error: flag needs an argument: 'r' in -dr\n" + kListUsage + "\n"},
           {{"list", "--debug=yes"},
            1,
            "",
            "Error: invalid argument \"yes\" for \"-d, --debug\" flag: parsing \"yes\": invalid "
            "syntax\n" +
                kListUsage + "\n"},
           {{"list", "---debug"}, 1, "", "Error: bad flag syntax: ---debug\n" + kListUsage + "\n"},
       }) {
    check(e);
  }
  // An error of the operation comes after the handler silenced the usage: only its line.
  vantor::testing::DeadEndpoint dead;
  // Kept out of the table because the expected line contains the address and port known only at
  // run time. Zero retries keep the run short.
  check({{"list", "-r", "0", "-p", dead.url()},
         1,
         "",
         fmt::format("Error: Get \"{}/uploads\": dial tcp 127.0.0.1:{}: connect: connection "
                     "refused\n",
                     dead.url(), dead.port())});
}

}  // namespace

namespace {

// Help is answered before the configuration is loaded; everything else reports a broken file.
TEST(CliHelp, HelpDoesNotNeedTheConfiguration) {
  const std::string missing = "/nonexistent-dir-for-vantor-tests/vantor.json";
  // The first element names its type so that the list's type can be deduced; the second then
  // converts to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--config", missing, "--help"},
        {"-c", missing, "list", "--help"}}) {
    SCOPED_TRACE(args.back());
    auto r = RunVantor(args);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    // The word count tells the rows apart: three words ask for root help, four for that of list.
    // Another three-word row would be expected to print root help.
    EXPECT_TRUE(r.Out.starts_with(args.size() == 3 ? "Manage files" : "List uploads")) << r.Out;
  }
  // Each error comes with the usage of the command that was running.
  struct Case {
    std::vector<std::string> Args;
    // The first line under "Usage:", without its two-space indent.
    std::string UseLine;
  } cases[] = {
      {{"--config", missing, "help"}, "vantor help [command] [flags]"},
      {{"--config", missing}, "vantor [options] [flags]"},
      {{"--config", missing, "completion", "bash"}, "vantor completion bash"},
  };
  // Shows that the word "help" does load the configuration, unlike the --help flag, and that
  // printing a completion script does too.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    auto r = RunVantor(c.Args);
    EXPECT_EQ(r.Status, 1);
    // Loading fails before anything is printed, so no partial script can reach a shell that
    // sources the output.
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(r.Err.starts_with("Error: ")) << r.Err;
    EXPECT_NE(r.Err.find(missing), std::string::npos) << r.Err;  // the message names the file
    // The closing newline makes this a whole-line match, so "vantor completion bash" followed by "
    // [flags]" would fail.
    EXPECT_NE(r.Err.find("\nUsage:\n  " + c.UseLine + "\n"), std::string::npos) << r.Err;
  }
  // For the root command the complete usage is pinned, with the same extra newline as in the error
  // table; the message before it stays open.
  EXPECT_TRUE(RunVantor({"--config", missing}).Err.ends_with("\n" + kRootUsage + "\n"));
}

}  // namespace
