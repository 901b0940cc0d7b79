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
  InstantRetries()
      : scoped_([this] {
          http::Seams seams = http::RealSeams();
          seams.sleep = [](std::chrono::nanoseconds) {};
          seams.out = &debug_;
          return seams;
        }()) {}
  std::string debug() const { return debug_.str(); }

 private:
  std::ostringstream debug_;
  http::ScopedSeams scoped_;
};

struct Outcome {
  int status;
  std::string out, err;
  config::Config config;
};

Outcome run(const Args& args) {
  Outcome o;
  std::ostringstream out, err;
  o.status = vantor::commands::Run(args, out, err, o.config);
  o.out = out.str();
  o.err = err.str();
  return o;
}

// The help or usage text of the command that `path` names, from a fresh tree.
std::string textOf(const Args& path, bool help) {
  config::Config config;
  std::string cfgFile;
  bool showVersion = false;
  auto root = RootCommand(config, cfgFile, showVersion);
  std::ostringstream sink;
  root->SetOut(sink);
  root->Execute({"help", "--help"});  // attaches the built-in commands as every run does
  cmdline::Command* c = root->Find(path).command;
  return help ? c->HelpText() : c->UsageText();
}

TEST(RootCommand, RegistrationStoresDefaults) {
  config::Config config;
  config.Retries = 99;
  config.Endpoint = "junk";
  config.Debug = true;
  config.Expire = "junk";
  std::string cfgFile = "junk";
  bool showVersion = true;
  auto root = RootCommand(config, cfgFile, showVersion);
  EXPECT_EQ(config.Retries, 3);
  EXPECT_EQ(config.Endpoint, "http://localhost:8080/api/v1");
  EXPECT_FALSE(config.Debug);
  EXPECT_FALSE(config.Silent);
  EXPECT_EQ(config.Apikey, "");
  EXPECT_EQ(config.Expire, "");
  EXPECT_EQ(cfgFile, "");
  EXPECT_FALSE(showVersion);
  // Subcommands in registration order.
  Args names;
  for (const auto& c : root->Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (Args{"upload", "list", "delete", "describe", "download", "modify", "form"}));
}

TEST(RootCommand, FlagsFillTheConfig) {
  // The commands really run: against an endpoint that refuses at once, without waiting to retry.
  DeadEndpoint dead;
  InstantRetries instant;
  Outcome o = run({"-ds", "-r", "010", "list", "-p", dead.url(), "--apikey=k", "--query", "^a",
                   "--apicontext", "ctx"});
  EXPECT_TRUE(o.config.Debug);
  EXPECT_TRUE(o.config.Silent);
  EXPECT_EQ(o.config.Retries, 8);
  EXPECT_EQ(o.config.Endpoint, dead.url());
  // Debug mode and eight retries took effect: a notice before each of them.
  std::size_t notices = 0;
  for (std::size_t at = 0;
       (at = instant.debug().find("Retrying endpoint request: GET", at)) != std::string::npos;
       ++at) {
    ++notices;
  }
  EXPECT_EQ(notices, 8u);
  EXPECT_EQ(o.config.Apikey, "k");
  EXPECT_EQ(o.config.Query, "^a");
  EXPECT_EQ(o.config.Apicontext, "ctx");

  o = run({"u", "-e", "1d", "-D", "holiday", "photo.jpg"});
  EXPECT_EQ(o.config.Expire, "1d");
  EXPECT_EQ(o.config.Description, "holiday");

  o = run({"f", "+", "-e", "3d", "-n", "me@example.org", "--description=d", "-r", "0", "-p",
           dead.url()});
  EXPECT_EQ(o.config.Expire, "3d");
  EXPECT_EQ(o.config.Notify, "me@example.org");
  EXPECT_EQ(o.config.Description, "d");
}

TEST(RootCommand, AliasesReachTheirCommands) {
  config::Config config;
  std::string cfgFile;
  bool showVersion = false;
  auto root = RootCommand(config, cfgFile, showVersion);
  struct Case {
    Args words;
    std::string path;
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
    auto found = root->Find(c.words);
    ASSERT_FALSE(found.error) << found.error.message();
    EXPECT_EQ(found.command->CommandPath(), c.path) << c.words.back();
  }
}

TEST(Handlers, ArgumentChecksComeWithUsage) {
  struct Case {
    Args args;
    std::string message;
    Args usageOf;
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
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: " + c.message + "\n" + textOf(c.usageOf, false) + "\n");
  }
}

TEST(Handlers, OperationsRunWithUsageSilenced) {
  // The handler got past its checks, silenced its usage and sent its request: only the error line
  // of the refused connection is printed, naming the request that the operation made first.
  DeadEndpoint dead;
  struct Case {
    Args args;
    std::string request;  // method word and path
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
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Args args = c.args;
    args.insert(args.end(), {"--retries", "0", "--endpoint", dead.url()});
    Outcome o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    const std::size_t blank = c.request.find(' ');
    const std::string head = fmt::format("Error: {} \"{}{}\": ", c.request.substr(0, blank),
                                         dead.url(), c.request.substr(blank + 1));
    EXPECT_TRUE(o.err.starts_with(head)) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;  // one line, no usage
  }
}

TEST(Handlers, HelpInsteadOfWork) {
  struct Case {
    Args args;
    Args helpOf;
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
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, textOf(c.helpOf, true));
  }
  for (const Args& quiet : {Args{"--", "x"}, Args{"form", "nothing"}}) {
    Outcome o = run(quiet);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out + o.err, "");
  }
  Outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, config::Getversion() + "\n");
}

TEST(BadInput, NeverCrashes) {
  const std::string huge(1 << 20, 'x');
  Outcome o = run({huge});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: unknown command \"xxxx"));
  EXPECT_TRUE(o.err.ends_with("Run 'vantor --help' for usage.\n"));

  o = run({"upload", "-D", huge, huge});
  EXPECT_EQ(o.config.Description.size(), huge.size());
  EXPECT_EQ(o.err, "Error: stat " + huge + ": file name too long\n");

  // Invalid UTF-8 is kept as it is in text values and escaped in messages. The endpoint is no
  // URL, so the request fails in one attempt.
  o = run({"list", "--query", "\xff\xfe", "-p", "\xc3(", "-r", "0"});
  EXPECT_EQ(o.config.Query, "\xff\xfe");
  EXPECT_EQ(o.config.Endpoint, "\xc3(");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: Get \"\\xc3(/uploads\": unsupported protocol scheme \"\"\n");
  o = run({"list", "--debug=\xff"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with(
      "Error: invalid argument \"\\xff\" for \"-d, --debug\" flag: parsing \"\\xff\": invalid "
      "syntax\n"));
  o = run({"\xff"});
  EXPECT_TRUE(o.err.starts_with("Error: unknown command \"\\xff\" for \"vantor\"\n"));
  o = run({"-\xff"});
  EXPECT_TRUE(o.err.starts_with("Error: unknown shorthand flag: '\xc3\xbf' in -\xff\n"));
}

TEST(Secrets, KeyIsLocatedInEverySpellingAndBlanked) {
  struct Case {
    Args args;
    std::vector<cmdline::ArgSpan> spans;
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
  ScopedEnv endpoint("VANTOR_ENDPOINT", dead.url());
  ScopedEnv retries("VANTOR_RETRIES", "0");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    config::Config config;
    std::ostringstream out, err;
    std::vector<cmdline::ArgSpan> seen;
    vantor::commands::Run(c.args, out, err, config,
                          [&](const std::vector<cmdline::ArgSpan>& s) { seen = s; });
    EXPECT_EQ(seen, c.spans);

    // The same spans wipe exactly the key from a copy of the argument memory.
    std::vector<std::string> store = c.args;
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    BlankArguments(argv.data(), static_cast<int>(argv.size()), seen);
    for (std::size_t i = 0; i < store.size(); ++i) {
      const bool holdsKey = !c.spans.empty() && c.spans[0].index == i;
      const std::string visible(argv[i]);  // up to the first NUL, as a listing shows it
      if (holdsKey)
        EXPECT_EQ(visible.find("k3y"), std::string::npos) << i;
      else
        EXPECT_EQ(store[i], c.args[i]) << i;  // every other word is left alone
    }
    if (!c.spans.empty()) {
      const auto& s = c.spans[0];
      EXPECT_EQ(std::string(store[s.index].data(), s.offset), c.args[s.index].substr(0, s.offset));
      EXPECT_EQ(store[s.index].substr(s.offset), std::string(s.length, '\0'));
    }
  }
  // Spans outside the words are ignored rather than written past them.
  std::string word = "ab";
  char* argv[] = {word.data()};
  BlankArguments(argv, 1, {{0, 1, 5}, {3, 0, 1}, {0, 3, 0}});
  EXPECT_EQ(word, "ab");
}

}  // namespace
}  // namespace vantor::commands
