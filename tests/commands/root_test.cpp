/*
 * Runs the command line in process and checks the exit status, both output streams and the config
 * that the flags filled. Most tests call run, which gives Run fresh streams and a fresh config,
 * and then compare the result with literal text or with textOf, which renders help and usage from
 * a second tree so that the wording is not repeated here. Tests whose commands reach the network
 * point them at a DeadEndpoint, so a refused connection proves that a handler got as far as its
 * request. The last test follows the API key from the spans that Run reports to the wiping of
 * argument memory.
 */
#include "commands/root.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "http/seams.h"
#include "support/fixtures.h"

namespace vantor::commands {
namespace {

using Args = std::vector<std::string>;

using testing::DeadEndpoint;
using testing::ScopedEnv;

// Back-off waits of the client return at once while it lives, and its debug output is kept.
class InstantRetries {
 public:
  // The lambda runs while scoped_ is being initialised and writes through this to debug_, which is
  // already built at that point.
  InstantRetries()
      : scoped_([this] {
          // Starting from the real seams leaves everything but the waiting and the debug stream as
          // it is in production, so requests are still attempted.
          http::Seams seams = http::RealSeams();
          seams.Sleep = [](std::chrono::nanoseconds) {};
          seams.Out = &debug_;
          return seams;
        }()) {}
  std::string debug() const { return debug_.str(); }

 private:
  // Must stay above scoped_. Members are built in this order and destroyed in reverse, so the
  // stream exists before its address is handed out and outlives the seams that point to it.
  std::ostringstream debug_;
  http::ScopedSeams scoped_;
};

// What one run leaves behind. Config is the object that Run filled, so a test can check parsed
// values even when the command itself failed.
struct Outcome {
  int Status;
  std::string Out, Err;
  config::Config Config;
};

// The words in args do not include the program name, so an empty list means that the user typed
// only the program. Config and streams are new on each call, and no flag value carries over from
// one run to the next.
Outcome run(const Args& args) {
  Outcome o;
  std::ostringstream out, err;
  o.Status = vantor::commands::Run(args, out, err, o.Config);
  o.Out = out.str();
  o.Err = err.str();
  return o;
}

// The help or usage text of the command that `path` names, from a fresh tree.
std::string textOf(const Args& path, bool help) {
  // These three are bound to the tree by reference and declared before it, so they are still alive
  // when it is destroyed.
  config::Config config;
  std::string cfg_file;
  bool show_version = false;
  auto root = RootCommand(config, cfg_file, show_version);
  std::ostringstream sink;
  // The Execute below prints help of its own. The sink swallows it, since only the text rendered
  // at the end is wanted.
  root->SetOut(sink);
  root->Execute({"help", "--help"});  // attaches the built-in commands as every run does
  // The path must name an existing command, as no lookup error is checked here. Callers pass an
  // empty path for the root.
  cmdline::Command* c = root->Find(path).Command;
  return help ? c->HelpText() : c->UsageText();
}

TEST(RootCommand, RegistrationStoresDefaults) {
  // Fields are filled with wrong values first, so the expectations on them can hold only if
  // building the tree writes the defaults, not merely because a new Config happens to contain
  // them.
  config::Config config;
  config.Retries = 99;
  config.Endpoint = "junk";
  config.Debug = true;
  config.Expire = "junk";
  std::string cfg_file = "junk";
  bool show_version = true;
  auto root = RootCommand(config, cfg_file, show_version);
  EXPECT_EQ(config.Retries, 3);
  EXPECT_EQ(config.Endpoint, "http://localhost:8080/api/v1");
  EXPECT_FALSE(config.Debug);
  EXPECT_FALSE(config.Silent);
  EXPECT_EQ(config.Apikey, "");
  EXPECT_EQ(config.Expire, "");
  EXPECT_EQ(cfg_file, "");
  EXPECT_FALSE(show_version);
  // Subcommands in registration order.
  Args names;
  for (const auto& c : root->Commands()) names.push_back(c->Name());
  // The comparison is exact, so a new subcommand must be added here in its place. The built-in
  // help and completion commands are not in the list because they are attached only when the tree
  // is executed.
  EXPECT_EQ(names, (Args{"upload", "list", "delete", "describe", "download", "modify", "form"}));
}

TEST(RootCommand, FlagsFillTheConfig) {
  // The commands really run: against an endpoint that refuses at once, without waiting to retry.
  DeadEndpoint dead;
  // Has to exist before run is called. Without it the eight retries below would wait out their
  // real back-off, and there would be no captured notices to count.
  InstantRetries instant;
  // Covers flags on both sides of the subcommand, two switches bundled in one word, and values
  // given both as a separate word and after an equals sign. The retry count 010 has a leading zero
  // and is read as octal, hence the 8 expected below.
  Outcome o = run({"-ds", "-r", "010", "list", "-p", dead.url(), "--apikey=k", "--query", "^a",
                   "--apicontext", "ctx"});
  EXPECT_TRUE(o.Config.Debug);
  EXPECT_TRUE(o.Config.Silent);
  EXPECT_EQ(o.Config.Retries, 8);
  EXPECT_EQ(o.Config.Endpoint, dead.url());
  // Debug mode and eight retries took effect: a notice before each of them.
  std::size_t notices = 0;
  // Each search begins one character after the start of the previous match, otherwise it would
  // find the same notice forever.
  for (std::size_t at = 0;
       (at = instant.debug().find("Retrying endpoint request: GET", at)) != std::string::npos;
       ++at) {
    ++notices;
  }
  EXPECT_EQ(notices, 8u);
  EXPECT_EQ(o.Config.Apikey, "k");
  EXPECT_EQ(o.Config.Query, "^a");
  EXPECT_EQ(o.Config.Apicontext, "ctx");

  // Only the stored values are checked, so it does not matter how the upload itself ends.
  o = run({"u", "-e", "1d", "-D", "holiday", "photo.jpg"});
  EXPECT_EQ(o.Config.Expire, "1d");
  EXPECT_EQ(o.Config.Description, "holiday");

  // Both words are aliases, for form and create. The description goes to the same config field
  // that -D filled for upload above, and zero retries limit the request to one attempt.
  o = run({"f", "+", "-e", "3d", "-n", "me@example.org", "--description=d", "-r", "0", "-p",
           dead.url()});
  EXPECT_EQ(o.Config.Expire, "3d");
  EXPECT_EQ(o.Config.Notify, "me@example.org");
  EXPECT_EQ(o.Config.Description, "d");
}

// Looks the words up without running anything. CommandPath is built from primary names, so {"f",
// "+"} must give "vantor form create" although neither word appears in it. The same alias may
// exist at two levels: "d" is delete at the top and form delete after "f".
TEST(RootCommand, AliasesReachTheirCommands) {
  config::Config config;
  std::string cfg_file;
  bool show_version = false;
  auto root = RootCommand(config, cfg_file, show_version);
  struct Case {
    Args Words;
    std::string Path;
  } cases[] = {
      {{"up"}, "vantor upload"},
      {{"u"}, "vantor upload"},
      {{"ls"}, "vantor list"},
      {{"l"}, "vantor list"},
      {{"rm"}, "vantor delete"},
      {{"d"}, "vantor delete"},
      {{"des"}, "vantor describe"},
      {{"info"}, "vantor describe"},
      {{"i"}, "vantor describe"},
      {{"down"}, "vantor download"},
      {{"get"}, "vantor download"},
      {{"g"}, "vantor download"},
      {{"fetch"}, "vantor download"},
      {{"mod"}, "vantor modify"},
      {{"change"}, "vantor modify"},
      {{"frm"}, "vantor form"},
      {{"f"}, "vantor form"},
      {{"f", "add"}, "vantor form create"},
      {{"f", "+"}, "vantor form create"},
      {{"f", "ls"}, "vantor form list"},
      {{"f", "l"}, "vantor form list"},
      {{"f", "rm"}, "vantor form delete"},
      {{"f", "d"}, "vantor form delete"},
      {{"f", "des"}, "vantor form describe"},
      {{"f", "info"}, "vantor form describe"},
      {{"f", "i"}, "vantor form describe"},
      {{"f", "mod"}, "vantor form modify"},
      {{"f", "change"}, "vantor form modify"},
  };
  for (const auto& c : cases) {
    auto found = root->Find(c.Words);
    // Stops the test on a failed lookup, before the found command is dereferenced.
    ASSERT_FALSE(found.Error) << found.Error.message();
    EXPECT_EQ(found.Command->CommandPath(), c.Path) << c.Words.back();
  }
}

// A rejected command line gives status 1, nothing on standard output, and the error followed by
// the usage of the command concerned. That command is found even when the bad flag comes before
// its name: {"--retries", "x", "list"} must print the usage of list, not of the root.
TEST(Handlers, ArgumentChecksComeWithUsage) {
  struct Case {
    // The type is written in full because the member has the same name. A plain Args would change
    // its meaning inside the struct, and for UsageOf below it would name the member.
    vantor::commands::Args Args;
    std::string Message;
    // Path for textOf, where an empty list stands for the root.
    vantor::commands::Args UsageOf;
  } cases[] = {
      {{"upload"}, "No files specified to upload!", {"upload"}},
      {{"delete"}, "No id specified to delete!", {"delete"}},
      {{"describe"}, "No id provided!", {"describe"}},
      {{"download"}, "No id provided!", {"download"}},
      {{"form", "delete"}, "No id specified to delete!", {"form", "delete"}},
      {{"form", "describe"}, "No id provided!", {"form", "describe"}},
      {{}, "No command specified!", {}},
      {{"upload", "--notify", "x", "f"}, "unknown flag: --notify", {"upload"}},
      {{"form", "--notify", "x"}, "unknown flag: --notify", {"form"}},
      {{"--retries", "x", "list"},
       R"(invalid argument "x" for "-r, --retries" flag: parsing "x": invalid syntax)",
       {"list"}},
      {{"list", "-r", "1000000000000000000000000000000"},
       "invalid argument \"1000000000000000000000000000000\" for \"-r, --retries\" flag: parsing "
       "\"1000000000000000000000000000000\": value out of range",
       {"list"}},
      {{"completion", "bash", "x"},
       R"(unknown command "x" for "vantor completion bash")",
       {"completion", "bash"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    Outcome o = run(c.Args);
    EXPECT_EQ(o.Status, 1);
    EXPECT_EQ(o.Out, "");
    // The whole stream is compared, so a second message or a missing newline after the usage also
    // fails.
    EXPECT_EQ(o.Err, "Error: " + c.Message + "\n" + textOf(c.UsageOf, false) + "\n");
  }
}

TEST(Handlers, OperationsRunWithUsageSilenced) {
  // The handler got past its checks, silenced its usage and sent its request: only the error line
  // of the refused connection is printed, naming the request that the operation made first.
  DeadEndpoint dead;
  struct Case {
    vantor::commands::Args Args;
    std::string Request;  // method word and path
  } cases[] = {
      {{"list"}, "Get /uploads"},
      {{"list", "anything"}, "Get /uploads"},
      {{"-v", "list"}, "Get /uploads"},
      {{"delete", "a", "b"}, "Delete /uploads/a"},  // b is never tried
      {{"d", "17"}, "Delete /uploads/17"},
      {{"describe", "a", "b"}, "Get /uploads/a"},
      {{"modify", "a"}, "Put /uploads/a"},
      {{"form", "create", "x"}, "Post /forms"},
      {{"f", "ls"}, "Get /forms"},
      {{"form", "d", "5"}, "Delete /forms/5"},
      {{"form", "describe", "5"}, "Get /forms/5"},
      {{"form", "modify", "5"}, "Put /forms/5"},
      {{"upload", "--silent", "/dev/null"}, "Post /uploads"},
      {{"download", "-s", "a"}, "Get /uploads/a/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    Args args = c.Args;
    // Added at the end, after any positional words, which also shows that these flags are accepted
    // there. With no retries each case makes a single attempt.
    args.insert(args.end(), {"--retries", "0", "--endpoint", dead.url()});
    Outcome o = run(args);
    EXPECT_EQ(o.Status, 1);
    EXPECT_EQ(o.Out, "");
    // Splits the expected request at its blank: "Delete /uploads/a" gives the word Delete and the
    // path /uploads/a, which the error must show as one quoted URL after the endpoint.
    const std::size_t blank = c.Request.find(' ');
    const std::string head = fmt::format("Error: {} \"{}{}\": ", c.Request.substr(0, blank),
                                         dead.url(), c.Request.substr(blank + 1));
    // Only the beginning is compared, because the rest is the reason given for the failed
    // connection.
    EXPECT_TRUE(o.Err.starts_with(head)) << o.Err;
    // The first newline being the last character means that exactly one line was printed.
    EXPECT_EQ(o.Err.find('\n'), o.Err.size() - 1) << o.Err;  // one line, no usage
  }
}

// Asking for help, or leaving out what modify, form and completion need, counts as success: status
// 0, the help on standard output and nothing on the error stream. A flag alone is not enough for
// modify, which still prints help without an id.
TEST(Handlers, HelpInsteadOfWork) {
  struct Case {
    vantor::commands::Args Args;
    vantor::commands::Args HelpOf;
  } cases[] = {
      {{"modify"}, {"modify"}},
      {{"modify", "--expire", "2h"}, {"modify"}},
      {{"form"}, {"form"}},
      {{"form", "modify"}, {"form", "modify"}},
      {{"completion"}, {"completion"}},
      {{"help", "form", "create"}, {"form", "create"}},
      {{"help"}, {}},
      {{"list", "--help"}, {"list"}},
      {{"form", "list", "-h"}, {"form", "list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    Outcome o = run(c.Args);
    EXPECT_EQ(o.Status, 0);
    EXPECT_EQ(o.Err, "");
    EXPECT_EQ(o.Out, textOf(c.HelpOf, true));
  }
  // These two succeed without printing anything. Joining the streams checks both at once.
  for (const Args& quiet : {Args{"--", "x"}, Args{"form", "nothing"}}) {
    Outcome o = run(quiet);
    EXPECT_EQ(o.Status, 0);
    EXPECT_EQ(o.Out + o.Err, "");
  }
  Outcome v = run({"--version"});
  EXPECT_EQ(v.Status, 0);
  EXPECT_EQ(v.Out, config::Getversion() + "\n");
}

TEST(BadInput, NeverCrashes) {
  // One mebibyte, 1048576 bytes, far beyond what a file system accepts as a name.
  const std::string huge(1 << 20, 'x');
  Outcome o = run({huge});
  EXPECT_EQ(o.Status, 1);
  EXPECT_TRUE(o.Err.starts_with("Error: unknown command \"xxxx"));
  EXPECT_TRUE(o.Err.ends_with("Run 'vantor --help' for usage.\n"));

  // The same string serves as a flag value, which must be kept whole, and as a file name, which
  // must fail at stat with the system's reason.
  o = run({"upload", "-D", huge, huge});
  EXPECT_EQ(o.Config.Description.size(), huge.size());
  EXPECT_EQ(o.Err, "Error: stat " + huge + ": file name too long\n");

  // Invalid UTF-8 is kept as it is in text values and escaped in messages. The endpoint is no
  // URL, so the request fails in one attempt.
  o = run({"list", "--query", "\xff\xfe", "-p", "\xc3(", "-r", "0"});
  EXPECT_EQ(o.Config.Query, "\xff\xfe");
  EXPECT_EQ(o.Config.Endpoint, "\xc3(");
  EXPECT_EQ(o.Status, 1);
  EXPECT_EQ(o.Err, "Error: Get \"\\xc3(/uploads\": unsupported protocol scheme \"\"\n");
  o = run({"list", "--debug=\xff"});
  EXPECT_EQ(o.Status, 1);
  EXPECT_TRUE(o.Err.starts_with(
      "Error: invalid argument \"\\xff\" for \"-d, --debug\" flag: parsing \"\\xff\": invalid "
      "syntax\n"));
  o = run({"\xff"});
  EXPECT_TRUE(o.Err.starts_with("Error: unknown command \"\\xff\" for \"vantor\"\n"));
  // The message shows the byte in two ways. As a flag letter, FF is taken as the code point U+00FF
  // and printed as its UTF-8 form C3 BF, while the word after "in" is repeated byte for byte.
  o = run({"-\xff"});
  EXPECT_TRUE(o.Err.starts_with("Error: unknown shorthand flag: '\xc3\xbf' in -\xff\n"));
}

TEST(Secrets, KeyIsLocatedInEverySpellingAndBlanked) {
  struct Case {
    vantor::commands::Args Args;
    // Each span is the index of the word, the offset in it and the length. In "--apikey=k3y" the
    // key follows nine characters, giving {1, 9, 3}; in "-dsak3y" it follows four, giving {1, 4,
    // 3}.
    std::vector<cmdline::ArgSpan> Spans;
  } cases[] = {
      {{"--apikey", "k3y", "list"}, {{1, 0, 3}}},
      {{"list", "--apikey=k3y"}, {{1, 9, 3}}},
      {{"-a", "k3y", "list"}, {{1, 0, 3}}},
      {{"list", "-ak3y"}, {{1, 2, 3}}},
      {{"list", "-dsak3y"}, {{1, 4, 3}}},
      {{"list", "-dsa", "k3y"}, {{2, 0, 3}}},
      {{"list", "-ra"}, {}},  // "a" is the value of -r here
      {{"list", "--", "-a", "k3y"}, {}},
      {{"list", "--endpoint", "-ak3y"}, {}},  // a value, not a flag
  };
  // The list requests go to a port that refuses them, once.
  DeadEndpoint dead;
  // Set through the environment and not as extra flags, so the words under test stay exactly as
  // listed. After "--" added flags would be taken as plain words anyway.
  ScopedEnv endpoint("VANTOR_ENDPOINT", dead.url());
  ScopedEnv retries("VANTOR_RETRIES", "0");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    config::Config config;
    std::ostringstream out, err;
    std::vector<cmdline::ArgSpan> seen;
    // The last argument is a callback that receives the spans. If it is not called, seen stays
    // empty, which is what the cases without a key expect.
    vantor::commands::Run(c.Args, out, err, config,
                          [&](const std::vector<cmdline::ArgSpan>& s) { seen = s; });
    EXPECT_EQ(seen, c.Spans);

    // The same spans wipe exactly the key from a copy of the argument memory.
    std::vector<std::string> store = c.Args;
    // The pointers lead into the strings of store, so store must not be resized or its strings
    // reassigned while argv is in use.
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    BlankArguments(argv.data(), static_cast<int>(argv.size()), seen);
    for (std::size_t i = 0; i < store.size(); ++i) {
      const bool holds_key = !c.Spans.empty() && c.Spans[0].Index == i;
      const std::string visible(argv[i]);  // up to the first NUL, as a listing shows it
      if (holds_key)
        EXPECT_EQ(visible.find("k3y"), std::string::npos) << i;
      else
        EXPECT_EQ(store[i], c.Args[i]) << i;  // every other word is left alone
    }
    if (!c.Spans.empty()) {
      const auto& s = c.Spans[0];
      // What precedes the key survives and the key becomes NUL bytes up to the end of the word:
      // "--apikey=k3y" turns into "--apikey=" and three NULs. The string keeps its size, so the
      // zeros can be compared.
      EXPECT_EQ(std::string(store[s.Index].data(), s.Offset), c.Args[s.Index].substr(0, s.Offset));
      EXPECT_EQ(store[s.Index].substr(s.Offset), std::string(s.Length, '\0'));
    }
  }
  // Spans outside the words are ignored rather than written past them.
  std::string word = "ab";
  char* argv[] = {word.data()};
  // The first span starts inside the two-letter word but runs past its end, the second names a
  // word beyond argc, and the third starts past the terminator. The first is dropped whole, not
  // cut to fit, so even the "b" stays.
  BlankArguments(argv, 1, {{0, 1, 5}, {3, 0, 1}, {0, 3, 0}});
  EXPECT_EQ(word, "ab");
}

}  // namespace
}  // namespace vantor::commands
