/*
 * Runs lists of words through a small command tree and checks which handler ran and with what
 * arguments, what the bound variables hold, what reached the two streams and which error came
 * back. The fixture binds flags to its own members and installs handlers that only note their
 * call. Runs usually go through exec, which clears the notes of the former call first; some
 * completion tests call the tree directly and must do their own clearing. The errors that the
 * hooks return stay set until a test changes them, and tests that need untouched flags build the
 * tree again inside their loop.
 */
#include "cmdline/command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

namespace vantor::cmdline {
namespace {

// A small tree that exercises every feature without being vantor:
//   app [options]         persistent: -v/--verbose, -n/--count int (2), --name text ("x"), -k/--key
//   ├── run <x>  (alias r) local: -f/--force; persistent: -t/--tag
//   ├── group             no handler of its own → shows help
//   │   └── leaf
//   ├── strict            argument rule: no arguments
//   └── secret (hidden)
class Tree : public ::testing::Test {
 protected:
  // Runs before each test, and again by hand inside some loops. A second call replaces root_,
  // which destroys the old tree with its flag state and any hook a test had set on it, and points
  // run_cmd_ and leaf_cmd_ at the new commands. The streams and the two error members keep what
  // they held.
  void SetUp() override {
    // The first word is the name, used in paths such as "app run"; the rest only shows in the use
    // line, here "app [options] [flags]".
    root_ = std::make_unique<Command>("app [options]");
    root_->Short = "an app";
    // The trailing blanks and line breaks are deliberate: the help text is expected to drop them
    // and put exactly one empty line before "Usage:".
    root_->Long = "The app does things.  \n\n";
    // The streams are set on the root alone, yet the tests expect the help and errors of
    // subcommands in them too.
    root_->SetOut(out_);
    root_->SetErr(err_);
    root_->PersistentFlags().Switch(verbose_, "verbose", 'v', false, "be loud");
    root_->PersistentFlags().Integer(count_, "count", 'n', 2, "how many");
    // '\0' stands for no one-letter spelling; help then leaves that column blank.
    root_->PersistentFlags().Text(name_, "name", '\0', "x", "a name");
    // An empty default is not shown in help, while the "x" of name is. The secret mark is what
    // makes OnSecretsParsed report where the value stood.
    root_->PersistentFlags().Text(key_, "key", 'k', "", "secret key").MarkSecret();
    root_->Run = record("app");
    // Set on the root, but called for subcommands too, with the command that is about to run:
    // "group leaf" records "app group leaf". The error is read at the time of the call, so a test
    // can set it after the tree is built.
    root_->PersistentPreRun = [this](Command& c, const std::vector<std::string>&) {
      pre_run_for_ = c.CommandPath();
      return pre_run_error_;
    };

    // The <x> is usage text and asks for nothing: without an Args rule, run is accepted with no
    // words or with several.
    auto run = std::make_unique<Command>("run <x>");
    run->Short = "Run it";
    run->Aliases = {"r"};
    run->Flags().Switch(force_, "force", 'f', false, "force it");
    // Persistent on run, so it belongs to run and whatever is below it. Help for run lists it
    // under "Flags", not "Global Flags", and leaf does not have it.
    run->PersistentFlags().Text(tag_, "tag", 't', "", "a tag");
    run->Run = record("run");
    // The tree now owns the command; the pointer is good only as long as this root_ lives.
    run_cmd_ = &root_->AddCommand(std::move(run));

    auto group = std::make_unique<Command>("group");
    group->Short = "A group";
    auto leaf = std::make_unique<Command>("leaf");
    leaf->Short = "A leaf";
    leaf->Run = record("leaf");
    // Taken before group itself is moved into the root. Moving the unique_ptr does not move the
    // command, so the pointer still holds afterwards.
    leaf_cmd_ = &group->AddCommand(std::move(leaf));
    root_->AddCommand(std::move(group));

    auto strict = std::make_unique<Command>("strict");
    strict->Short = "Takes nothing";
    // An error from this rule ends the run before the handler and is reported with the usage text,
    // as a flag error is.
    strict->Args = [](Command&, const std::vector<std::string>& a) {
      return a.empty() ? Error() : Error("no arguments please");
    };
    strict->Run = record("strict");
    root_->AddCommand(std::move(strict));

    auto secret = std::make_unique<Command>("secret");
    // Left out of help, suggestions and completion, but still runs when its name is typed in full.
    secret->Hidden = true;
    secret->Run = record("secret");
    root_->AddCommand(std::move(secret));
  }

  // Makes a handler that notes its label and arguments. The label is copied into the handler,
  // while handler_error_ is read through this on each call, so a later change to it takes effect.
  Command::Handler record(std::string what) {
    return [this, what](Command&, const std::vector<std::string>& args) {
      ran_ = what;
      ran_args_ = args;
      return handler_error_;
    };
  }

  // Runs one command line with clean notes, so that an empty ran_ or pre_run_for_ afterwards means
  // the handler or hook was not called. Flag values, Changed marks and the two error members are
  // not reset here.
  Error exec(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    ran_.clear();
    ran_args_.clear();
    pre_run_for_.clear();
    return root_->Execute(args);
  }

  std::unique_ptr<Command> root_;
  // Not owned; SetUp sets both again whenever it replaces the tree.
  Command* run_cmd_ = nullptr;
  Command* leaf_cmd_ = nullptr;
  std::ostringstream out_, err_;
  // Targets of the flags, down to tag_. The tree writes to them by reference, so they must not
  // move while it is in use. count_ starts at 0 here, which shows that an expected 2 comes from
  // the flag's default.
  bool verbose_ = false, force_ = false;
  std::int64_t count_ = 0;
  std::string name_, key_, tag_;
  std::string ran_, pre_run_for_;
  std::vector<std::string> ran_args_;
  // A default Error means success, so hooks and handlers succeed unless a test sets one of these.
  Error handler_error_, pre_run_error_;
};

using Args = std::vector<std::string>;

// Numbers follow their prefix: "010" is octal 8 and "0x10" is 16. In a group, the first flag that
// takes a value ends it: "-vfn7" sets v and f, then gives "7" to n, while "-vfn" takes the next
// word. After "--", or for a lone "-" or an empty word, the words are plain arguments.
TEST_F(Tree, FlagsAnywhereAndAllSpellings) {
  struct Case {
    Args Argv;
    std::string Ran;
    Args Positional;
    bool Verbose, Force;
    std::int64_t Count;
    std::string Tag, Key;
  } cases[] = {
      {{"run", "a", "b"}, "run", {"a", "b"}, false, false, 2, "", ""},
      {{"r", "a"}, "run", {"a"}, false, false, 2, "", ""},
      {{"-v", "run", "a"}, "run", {"a"}, true, false, 2, "", ""},
      {{"-n", "5", "run", "a"}, "run", {"a"}, false, false, 5, "", ""},  // value skipped in search
      {{"-vn", "5", "run", "a"}, "run", {"a"}, true, false, 5, "", ""},  // also after a group
      {{"-vn5", "run"}, "run", {}, true, false, 5, "", ""},
      {{"run", "a", "--count=010", "b"}, "run", {"a", "b"}, false, false, 8, "", ""},
      {{"run", "-n0x10", "-t", "x"}, "run", {}, false, false, 16, "x", ""},
      {{"run", "-vf"}, "run", {}, true, true, 2, "", ""},
      {{"run", "-vfn", "7"}, "run", {}, true, true, 7, "", ""},
      {{"run", "-vfn7"}, "run", {}, true, true, 7, "", ""},
      {{"run", "-n=+3"}, "run", {}, false, false, 3, "", ""},
      {{"run", "--verbose=false", "-v=0"}, "run", {}, false, false, 2, "", ""},
      {{"run", "-f=T"}, "run", {}, false, true, 2, "", ""},
      {{"run", "--", "-v", "--force"}, "run", {"-v", "--force"}, false, false, 2, "", ""},
      {{"run", "-", ""}, "run", {"-", ""}, false, false, 2, "", ""},
      {{"run", "--tag", "--verbose"}, "run", {}, false, false, 2, "--verbose", ""},
      {{"-k", "s3", "run"}, "run", {}, false, false, 2, "", "s3"},
      {{"--", "x"}, "app", {"x"}, false, false, 2, "", ""},
      {{"group", "leaf", "-v"}, "leaf", {}, true, false, 2, "", ""},
      {{"secret"}, "secret", {}, false, false, 2, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Argv));
    // A new tree for each case: otherwise "-v" from one case would still count in the next, where
    // false is expected.
    SetUp();
    Error e = exec(c.Argv);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(ran_, c.Ran);
    EXPECT_EQ(ran_args_, c.Positional);
    EXPECT_EQ(verbose_, c.Verbose);
    EXPECT_EQ(force_, c.Force);
    EXPECT_EQ(count_, c.Count);
    EXPECT_EQ(tag_, c.Tag);
    EXPECT_EQ(key_, c.Key);
  }
}

// An unknown letter is read as one byte and shown as the character with that number: byte c3 of
// "\xc3\xa9" becomes U+00C3, written "\xc3\x83", while the whole word is repeated unchanged after
// "in".
TEST_F(Tree, FlagErrorsAreReportedWithUsage) {
  struct Case {
    Args Argv;
    std::string Message;
  } cases[] = {
      {{"run", "--nope"}, "unknown flag: --nope"},
      {{"run", "--nope=1"}, "unknown flag: --nope"},
      {{"run", "-vz"}, "unknown shorthand flag: 'z' in -vz"},
      {{"run", "-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
      {{"run", "--count"}, "flag needs an argument: --count"},
      {{"run", "-vn"}, "flag needs an argument: 'n' in -vn"},
      {{"run", "-n", "1e3"},
       R"(invalid argument "1e3" for "-n, --count" flag: parsing "1e3": invalid syntax)"},
      {{"run", "--name"}, "flag needs an argument: --name"},
      {{"run", "--verbose=yes"},
       R"(invalid argument "yes" for "-v, --verbose" flag: parsing "yes": invalid syntax)"},
      {{"run", "--count=1000000000000000000000000000000"},
       "invalid argument \"1000000000000000000000000000000\" for \"-n, --count\" flag: parsing "
       "\"1000000000000000000000000000000\": value out of range"},
      {{"run", "---x"}, "bad flag syntax: ---x"},
      // A flag that takes a value takes the next word, even a command name: here the root runs.
      {{"--count", "run"},
       R"(invalid argument "run" for "-n, --count" flag: parsing "run": invalid syntax)"},
      {{"run", "--=x"}, "bad flag syntax: --=x"},
      {{"group", "--force"}, "unknown flag: --force"},  // local flags are not inherited
      {{"strict", "a"}, "no arguments please"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Argv));
    Error e = exec(c.Argv);
    EXPECT_EQ(e.message(), c.Message);
    EXPECT_TRUE(ran_.empty());
    // The usage shown is that of the command the search finds despite the bad flag. For "--count
    // run" that is the root, and for "group --force" it is group.
    Command* cmd = root_->Find(c.Argv).Command;
    EXPECT_EQ(err_.str(), "Error: " + c.Message + "\n" + cmd->UsageText() + "\n");
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(Tree, HelpComesBeforePreRunAndHandler) {
  // Makes the hook fail if it is called, so a help request that succeeds proves that it was not.
  // With "-h run" the flag stands before the command name, yet the help is that of run.
  pre_run_error_ = Error("config broken");
  for (const Args& args : {Args{"run", "--help"}, Args{"-h", "run"}, Args{"run", "x", "-vh"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_FALSE(exec(args));
    EXPECT_EQ(out_.str(), run_cmd_->HelpText());
    EXPECT_EQ(err_.str(), "");
    EXPECT_TRUE(pre_run_for_.empty());
    EXPECT_TRUE(ran_.empty());
  }
  // --help=false is an ordinary switch value.
  EXPECT_EQ(exec({"run", "--help=false"}).message(), "config broken");
  EXPECT_EQ(pre_run_for_, "app run");
  // A command without a handler shows its help, even with arguments.
  EXPECT_FALSE(exec({"group", "what"}));
  // The word "what" is not reported as unknown, because that check is made only at the root.
  EXPECT_EQ(out_.str(), root_->FindChild("group")->HelpText());
  EXPECT_TRUE(pre_run_for_.empty());
}

TEST_F(Tree, PreRunAndHandlerErrorsAndSilencedUsage) {
  pre_run_error_ = Error("bad config");
  EXPECT_EQ(exec({"group", "leaf"}).message(), "bad config");
  EXPECT_EQ(pre_run_for_, "app group leaf");  // the hook sees the running command
  EXPECT_EQ(err_.str(), "Error: bad config\n" + leaf_cmd_->UsageText() + "\n");

  pre_run_error_ = Error();
  handler_error_ = Error("boom");
  // The handler silences usage while it runs, so the setting must be read after the handler
  // returns. This way an error met before the handler starts still shows the usage, and one from
  // the work itself does not.
  run_cmd_->Run = [this](Command& c, const std::vector<std::string>&) {
    c.SilenceUsage = true;
    return handler_error_;
  };
  EXPECT_EQ(exec({"run"}).message(), "boom");
  EXPECT_EQ(err_.str(), "Error: boom\n");
}

TEST_F(Tree, UnknownCommandAtRootWithSuggestions) {
  EXPECT_EQ(exec({"rum"}).message(),
            "unknown command \"rum\" for \"app\"\n\nDid you mean this?\n\trun\n");
  // The message ends in a line break when it has suggestions, and one more is printed after it,
  // which gives the empty line before the hint. The short hint takes the place of the full usage
  // text here.
  EXPECT_EQ(err_.str(),
            "Error: unknown command \"rum\" for \"app\"\n\nDid you mean this?\n\trun\n\n"
            "Run 'app --help' for usage.\n");
  // No suggestion: no empty line; hidden commands and help are never suggested.
  EXPECT_TRUE(exec({"zzzzzz"}));
  EXPECT_EQ(err_.str(),
            "Error: unknown command \"zzzzzz\" for \"app\"\nRun 'app --help' for usage.\n");
  // One letter away from "secret", so it would be suggested if that command were not hidden.
  EXPECT_TRUE(exec({"secrex"}));
  EXPECT_EQ(err_.str().find("secret"), std::string::npos);
  EXPECT_TRUE(exec({"RUN"}));                                // names are case-sensitive ...
  EXPECT_NE(err_.str().find("\trun\n"), std::string::npos);  // ... suggestions are not
  // Below the root, a word that names nothing is an argument.
  EXPECT_FALSE(exec({"run", "group"}));
  EXPECT_EQ(ran_args_, Args{"group"});
}

// Suggestions come from two tests, a small edit distance or a typed word that begins the name,
// both without regard to case. The distance counts inserted, deleted and replaced letters.
TEST(Suggestions, DistanceAndPrefix) {
  EXPECT_EQ(Levenshtein("", ""), 0u);
  EXPECT_EQ(Levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(Levenshtein("uplod", "upload"), 1u);
  EXPECT_EQ(Levenshtein("abc", ""), 3u);

  Command root("app");
  for (const char* n : {"upload", "list", "delete", "describe", "download", "modify", "form"}) {
    auto c = std::make_unique<Command>(n);
    c->Run = [](Command&, const std::vector<std::string>&) { return Error(); };
    root.AddCommand(std::move(c));
  }
  using V = std::vector<std::string>;
  // Found by prefix alone: "de" is four insertions away from "delete". The results keep the order
  // in which the commands were added.
  EXPECT_EQ(SuggestionsFor(root, "de"), (V{"delete", "describe"}));
  EXPECT_EQ(SuggestionsFor(root, "LIST"), (V{"list"}));
  EXPECT_EQ(SuggestionsFor(root, "d"), (V{"delete", "describe", "download"}));
  EXPECT_EQ(SuggestionsFor(root, "fo"), (V{"form"}));    // prefix, distance 2 too
  EXPECT_EQ(SuggestionsFor(root, "lsit"), (V{"list"}));  // a swap costs two
  EXPECT_EQ(SuggestionsFor(root, "xyzzy"), V{});
  EXPECT_EQ(SuggestionsFor(root, std::string(100000, 'a')), V{});  // long words are fine
}

// Help is the long text, or the short one if there is none, followed by the usage text. Commands
// are sorted by name here, unlike in completion. The descriptions of flags start three blanks
// after the widest entry: "    --name string" takes 17 columns, so they begin after 20.
TEST_F(Tree, UsageTextColumnsAndSections) {
  EXPECT_EQ(root_->HelpText(),
            "The app does things.\n"
            "\n"
            "Usage:\n"
            "  app [options] [flags]\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  group       A group\n"
            "  run         Run it\n"
            "  strict      Takes nothing\n"
            "\n"
            "Flags:\n"
            "  -n, --count int     how many (default 2)\n"
            "  -h, --help          help for app\n"
            "  -k, --key string    secret key\n"
            "      --name string   a name (default \"x\")\n"
            "  -v, --verbose       be loud\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
  // Each flag section has its own width: the widest local entry, "-t, --tag string", takes 16
  // columns, so descriptions start after 19 there and after 20 under "Global Flags".
  EXPECT_EQ(run_cmd_->HelpText(),
            "Run it\n"
            "\n"
            "Usage:\n"
            "  app run <x> [flags]\n"
            "\n"
            "Aliases:\n"
            "  run, r\n"
            "\n"
            "Flags:\n"
            "  -f, --force        force it\n"
            "  -h, --help         help for run\n"
            "  -t, --tag string   a tag\n"
            "\n"
            "Global Flags:\n"
            "  -n, --count int     how many (default 2)\n"
            "  -k, --key string    secret key\n"
            "      --name string   a name (default \"x\")\n"
            "  -v, --verbose       be loud\n");
  // A long subcommand name widens the name column past 11.
  auto wide = std::make_unique<Command>("averyveryverylongname");
  wide->Short = "wide";
  wide->Run = [](Command&, const std::vector<std::string>&) { return Error(); };
  root_->AddCommand(std::move(wide));
  // The new name has 21 letters and one blank follows it, so "group" is padded to 22 columns as
  // well.
  const std::string usage = root_->UsageText();
  EXPECT_NE(usage.find("\n  averyveryverylongname wide\n  group                 A group\n"),
            std::string::npos)
      << usage;
  // The use line keeps an explicit [flags] and can go without it.
  Command plain("plain [flags] x");
  plain.Run = [](Command&, const std::vector<std::string>&) { return Error(); };
  EXPECT_EQ(plain.UseLine(), "plain [flags] x");
  plain.Use = "plain";
  // Without this the use line would get " [flags]" added at its end, as it does for the root.
  plain.DisableFlagsInUseLine = true;
  EXPECT_EQ(plain.UseLine(), "plain");
}

// The list joins a command's own flags, those inherited from its parents and the built-in help
// flag, sorted by name.
TEST_F(Tree, AllFlagsAndSetFlagFromText) {
  std::vector<std::string> names;
  for (Flag* f : run_cmd_->AllFlags()) names.push_back(f->Name());
  EXPECT_EQ(names, (Args{"count", "force", "help", "key", "name", "tag", "verbose"}));
  names.clear();
  for (Flag* f : leaf_cmd_->AllFlags()) names.push_back(f->Name());
  EXPECT_EQ(names, (Args{"count", "help", "key", "name", "verbose"}));  // run's tag is not here

  // A real run is needed first, so that count is marked as given on the command line while tag is
  // not. That mark tells a typed value from a default.
  ASSERT_FALSE(exec({"run", "-n", "4"}));
  Flag* count_flag = run_cmd_->LookupFlag("count");
  Flag* tag_flag = run_cmd_->LookupFlag("tag");
  ASSERT_TRUE(count_flag && tag_flag);
  EXPECT_TRUE(count_flag->Changed());
  EXPECT_FALSE(tag_flag->Changed());
  // Text from elsewhere goes through the same parsing as a command-line value and writes to the
  // same variable, so a bad value gives the same message as "--verbose=yes" would.
  EXPECT_EQ(run_cmd_->SetFlagFromText(*tag_flag, "from-config").message(), "");
  EXPECT_EQ(tag_, "from-config");
  Flag* verbose_flag = run_cmd_->LookupFlag("verbose");
  EXPECT_EQ(run_cmd_->SetFlagFromText(*verbose_flag, "yes").message(),
            R"(invalid argument "yes" for "-v, --verbose" flag: parsing "yes": invalid syntax)");
  Flag* name_flag = run_cmd_->LookupFlag("name");
  EXPECT_TRUE(run_cmd_->SetFlagFromText(*name_flag, "\xff").ok());  // text is taken unchanged
  EXPECT_EQ(name_, "\xff");
}

// A span is the index of the word, the offset of the value in it and its length. In "-vfkabc" the
// k is at offset 3, so the value starts at 4 and the span is {1, 4, 3}. For completion requests
// the index counts the "__complete" word too.
TEST_F(Tree, SecretValuesAreLocated) {
  struct Case {
    Args Argv;
    std::vector<ArgSpan> Spans;
  } cases[] = {
      {{"--key", "abc", "run"}, {{1, 0, 3}}},
      {{"run", "--key=abc"}, {{1, 6, 3}}},
      {{"-k", "abc", "run"}, {{1, 0, 3}}},
      {{"run", "-kabc"}, {{1, 2, 3}}},
      {{"run", "-vfkabc"}, {{1, 4, 3}}},
      {{"run", "-vk", "abc"}, {{2, 0, 3}}},
      {{"run", "-k=abc"}, {{1, 3, 3}}},
      {{"run", "-nk"}, {}},  // k is the value of -n here, not the key flag (and not a number)
      {{"run", "--", "--key", "abc"}, {}},
      {{"--key", "a", "run", "-k", "b"}, {{1, 0, 1}, {4, 0, 1}}},
      // Completion requests carry the words typed so far, the last one still being typed.
      {{"__complete", "--key", "abc", "run", ""}, {{2, 0, 3}}},
      {{"__complete", "run", "-vkabc", "x", ""}, {{2, 3, 3}}},
      {{"__complete", "run", "-k", "ab"}, {{3, 0, 2}}},
      {{"__complete", "run", "--key=ab"}, {{2, 6, 2}}},
      {{"__completeNoDesc", "run", "-vk=ab"}, {{2, 4, 2}}},
      {{"__complete", "run", "--", "-kab"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Argv));
    SetUp();
    std::vector<ArgSpan> seen;
    // Must come after SetUp, which would discard it with the old tree. seen is new in each round,
    // so it stays empty if nothing is reported.
    root_->OnSecretsParsed = [&](const std::vector<ArgSpan>& s) { seen = s; };
    // The result is ignored on purpose: "-nk" fails to parse, and only the spans matter here.
    exec(c.Argv);
    EXPECT_EQ(seen, c.Spans);
  }
}

TEST_F(Tree, CompletionCandidates) {
  auto values = [](const Completions& c) {
    std::vector<std::string> v;
    for (const auto& cand : c.Candidates) v.emplace_back(cand.Value);
    return v;
  };
  root_->Execute({"run"});  // adds the built-in commands
  Completions top = root_->CompleteWords({""});
  // Subcommands come in the order they were added, with the built-in ones last; the hidden one is
  // missing.
  EXPECT_EQ(values(top), (Args{"run", "group", "strict", "help", "completion"}));
  EXPECT_EQ(top.Candidates[0].Description, "Run it");
  EXPECT_EQ(top.Directive, Directive::NoFiles);

  EXPECT_EQ(values(root_->CompleteWords({"g"})), Args{"group"});
  EXPECT_EQ(values(root_->CompleteWords({"group", ""})), Args{"leaf"});
  // A leaf without a hook completes file names.
  Completions leaf = root_->CompleteWords({"run", "x"});
  EXPECT_TRUE(leaf.Candidates.empty());
  EXPECT_EQ(leaf.Directive, Directive::Files);
  // Flags, with those already given left out.
  EXPECT_EQ(values(root_->CompleteWords({"run", "-f", "--"})),
            (Args{"--count", "--help", "--key", "--name", "--tag", "--verbose"}));
  EXPECT_EQ(values(root_->CompleteWords({"run", "--ta"})), Args{"--tag"});
  // After a flag that waits for its value: nothing to offer; text values may be paths.
  EXPECT_EQ(root_->CompleteWords({"run", "--tag", ""}).Directive, Directive::Files);
  // The n at the end of the group waits for a number, so file names are not offered, while the
  // text flag above allows them.
  EXPECT_EQ(root_->CompleteWords({"run", "-vn", ""}).Directive, Directive::NoFiles);
  // Unknown words at the root give nothing.
  EXPECT_TRUE(root_->CompleteWords({"nothing", ""}).Candidates.empty());

  // A hook sees the typed arguments after the pre-run hook has run (its error is ignored).
  pre_run_error_ = Error("ignored");
  std::string seen_pre_run;
  run_cmd_->Complete = [&](Command& c, const std::vector<std::string>& args,
                           std::string_view word) {
    // Copied inside the hook, to show that the pre-run hook had already run by then and not merely
    // by the end of the call.
    seen_pre_run = pre_run_for_;
    EXPECT_EQ(&c, run_cmd_);
    // The command name, the flags and the value "3" are taken out, and the unfinished word is
    // passed apart from the arguments.
    EXPECT_EQ(args, (Args{"a"}));
    EXPECT_EQ(word, "i");
    return Completions{{{"id1", "first"}, {"id2", ""}, {"other", ""}}, Directive::NoFiles, {}};
  };
  // CompleteWords does not go through exec, and the run at the top of this test left "app run"
  // here, which would make the check below pass even if the hook were not called.
  pre_run_for_.clear();
  Completions ids = root_->CompleteWords({"-v", "run", "a", "-n", "3", "i"});
  EXPECT_EQ(seen_pre_run, "app run");
  EXPECT_EQ(values(ids), (Args{"id1", "id2"}));  // filtered by the partial word
  EXPECT_EQ(ids.Directive, Directive::NoFiles);
}

// Of values that look alike, the first is kept with its description. "a\tb" is shown as "a b", so
// the later "a b" is dropped; the escape byte is shown as the four characters \x1b, so the value
// already spelled that way is dropped too.
TEST_F(Tree, CompletionAnswerShowsEachValueOnceAndInert) {
  // Values are compared as shown: after escaping and with line breaks and tabs made blanks.
  run_cmd_->Complete = [](Command&, const std::vector<std::string>&, std::string_view) {
    return Completions{{{"id1", "first"},
                        {"id1", "again"},
                        {"a\tb", "two\nlines"},
                        {"a b", "same as shown"},
                        {"\x1b[31mred", "\r"},
                        {"\\x1b[31mred", ""},
                        {"plain", ""}},
                       Directive::NoFiles,
                       {}};
  };
  EXPECT_FALSE(exec({"__complete", "run", ""}));
  // One line per candidate, with a tab only where there is a description, and the directive as the
  // last line after a colon.
  EXPECT_EQ(out_.str(), "id1\tfirst\na b\ttwo lines\n\\x1b[31mred\t\\r\nplain\n:nofiles\n");
}

TEST_F(Tree, CompletionAnswerOfManyCandidates) {
  // Some megabytes of candidates, as a server's long listing gives: the answer goes out in
  // pieces, and a value seen long before, or changed to be shown, still counts once.
  constexpr int kCount = 60000;
  Completions given{{}, Directive::Files, {}};
  std::string expected;
  for (int i = 0; i < kCount; ++i) {
    // The index at the end makes each value different, whatever the hexadecimal part is.
    std::string value = fmt::format("{:016x}-{}", 0x9e3779b97f4a7c15ULL * (i + 1), i);
    std::string description = i % 7 == 0 ? "caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f"
                                         : "a text of forty letters or so, plain";
    if (i % 1000 == 999) description += "\r\n";  // shown as \r and a blank
    expected += value + "\t" + description + "\n";
    if (i % 1000 == 999) {
      // Takes off the three bytes "\r\n" and the closing line break, then adds them back as shown:
      // the two characters \r, a blank and a line break.
      expected.resize(expected.size() - 3);
      expected += "\\r \n";
    }
    given.Add(value, description);
    if (i % 5000 == 4999) {
      // Repeats a value from about halfway back, which the answer must leave out, so expected gets
      // nothing. At i = 4999 it is the one at index 2499. The string is a copy, so Add is not
      // handed a piece of the list it is adding to.
      given.Add(std::string(given.Candidates[static_cast<std::size_t>(i / 2)].Value), "again");
    }
  }
  given.Add("tab\tin value", "");
  expected += "tab in value\n";
  given.Add("tab in value", "same as shown");
  run_cmd_->Complete = [&](Command&, const std::vector<std::string>&, std::string_view) {
    return given;
  };
  EXPECT_FALSE(exec({"__complete", "run", ""}));
  EXPECT_EQ(out_.str(), expected + ":files\n");

  // Beside the names of subcommands, a hook's candidates come after them, filtered alike.
  leaf_cmd_->Complete = nullptr;
  Command* group = nullptr;
  for (const auto& sub : root_->Commands()) {
    if (sub->Name() == "group") group = sub.get();
  }
  ASSERT_NE(group, nullptr);
  group->Complete = [](Command&, const std::vector<std::string>&, std::string_view) {
    return Completions{{{"lean", "a"}, {"other", "b"}, {"ledger", ""}}, Directive::NoFiles, {}};
  };
  std::vector<std::string> values;
  // "leaf" is the subcommand and stands first; "lean" and "ledger" come from the hook, and "other"
  // is dropped because it does not begin with "le".
  for (const auto& cand : root_->CompleteWords({"group", "le"}).Candidates) {
    values.emplace_back(cand.Value);
  }
  EXPECT_EQ(values, (Args{"leaf", "lean", "ledger"}));
}

TEST_F(Tree, HelpCommand) {
  EXPECT_FALSE(exec({"help"}));
  // Compared after the run, because the run adds the built-in commands and they then appear in the
  // root's help.
  EXPECT_EQ(out_.str(), root_->HelpText());
  EXPECT_FALSE(exec({"help", "group", "leaf", "extra"}));
  // Words after the last command found are ignored.
  EXPECT_EQ(out_.str(), leaf_cmd_->HelpText());
  EXPECT_FALSE(exec({"help", "nothing", "more"}));
  EXPECT_EQ(out_.str(), "");
  // An unknown topic goes to the error stream with the root's usage, yet the call still returns
  // success.
  EXPECT_EQ(err_.str(), "Unknown help topic [`nothing` `more`]\n" + root_->UsageText());
  // The help command runs the pre-run hook like every other command.
  pre_run_error_ = Error("bad config");
  EXPECT_EQ(exec({"help"}).message(), "bad config");
}

}  // namespace
}  // namespace vantor::cmdline
