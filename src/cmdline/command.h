// Command: one node of a command tree, and the dispatcher that runs a tree.
//
// A command carries its use line, texts, aliases, flags and handler. The tree is data: help,
// usage, suggestions for mistyped names and shell completion are all generated from it. The root
// owns its subcommands. Execute on the root finds the command named by the arguments, parses its
// flags (its own, its persistent ones and those its ancestors made persistent), answers --help,
// runs the nearest persistent pre-run hook and then the handler. Every error is printed once, on
// the error stream, as "Error: <message>", followed by the command's usage unless the command
// silenced it; Execute returns that error so the caller can choose the exit status.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmdline/flag.h"

namespace vantor::cmdline {

// One completion candidate; the description may be empty. The texts are views: into literals,
// into the Completions' own texts (Add) or into storage that the Completions keep (Keep).
struct Candidate {
  std::string_view Value;
  std::string_view Description;
};

// What the shell should add to the candidates.
enum class Directive {
  NoFiles,  // only the candidates
  Files,    // the candidates and the file names that match the word
};

struct Completions {
  std::vector<Candidate> Candidates;
  cmdline::Directive Directive = cmdline::Directive::NoFiles;
  // What the candidates' texts point into, kept as long as the candidates are (a hook's listing
  // of a million ids stays where it is).
  std::vector<std::shared_ptr<const void>> Keep;

  // A candidate of texts that the completions keep themselves.
  void Add(std::string value, std::string description);
};

// Where the value of a secret flag was found: word `index` of the argument list handed to
// Execute, bytes [offset, offset + length) of that word.
struct ArgSpan {
  std::size_t Index = 0;
  std::size_t Offset = 0;
  std::size_t Length = 0;
  friend bool operator==(const ArgSpan&, const ArgSpan&) = default;
};

class Command {
 public:
  // Handler, persistent pre-run hook and argument rule all take the command and its arguments.
  using Handler = std::function<Error(Command&, const std::vector<std::string>&)>;
  // Supplies candidates for the argument being completed. `args` are the arguments already
  // typed (flags removed); `toComplete` is the partial word. Runs after the persistent pre-run hook
  // (whose error is ignored), so configuration is already layered when it is called.
  using CompletionHook = std::function<Completions(Command&, const std::vector<std::string>& args,
                                                   std::string_view to_complete)>;

  explicit Command(std::string use);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  std::string Use;    // "list [options] [file ..]"; the first word is the name
  std::string Short;  // one line, shown in lists of commands
  std::string Long;   // shown at the top of the help text (Short when empty)
  std::vector<std::string> Aliases;
  bool Hidden = false;                 // never listed, suggested or completed
  bool DisableFlagsInUseLine = false;  // no " [flags]" after the use line
  bool DisableFlagParsing = false;     // every word reaches the handler unparsed
  bool SkipPreRun = false;             // the persistent pre-run hook does not run for it
  bool SilenceUsage = false;           // errors are printed without the usage text
  Handler Run;                         // none: the command only shows its help
  Handler PersistentPreRun;            // runs before the handler of this command and those below
  Handler Args;                        // argument rule, checked before the pre-run hook
  CompletionHook Complete;             // dynamic argument candidates

  std::string Name() const;
  // The names from the root down, joined by blanks: "vantor form create".
  std::string CommandPath() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  bool Runnable() const { return static_cast<bool>(Run); }
  // True when `word` is the name or one of the aliases (exact, case-sensitive).
  bool Matches(std::string_view word) const;

  Command& AddCommand(std::unique_ptr<Command> child);
  // Subcommands in registration order.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* FindChild(std::string_view word) const;
  // Not hidden and either runnable or with listed subcommands; the help command is not available.
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;

  // Flags of this command alone, and flags this command passes down to every command below it.
  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }

  // The flags of the running command: own flags, own persistent flags, the persistent flags of
  // all ancestors, and --help; each once (the nearest definition wins), sorted by long name.
  std::vector<Flag*> AllFlags();
  // Looks a flag up among AllFlags by long name or by short letter.
  Flag* LookupFlag(std::string_view name);
  Flag* LookupShorthand(char shorthand);
  // Sets `flag` exactly as the command line would: same parsing, checks and error text.
  Error SetFlagFromText(Flag& flag, std::string_view text);

  // Output streams; a command without its own uses its parent's, the root std::cout/std::cerr.
  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  std::ostream& Out() const;
  std::ostream& Err() const;

  // The help text: long (or short) text, an empty line, the usage text.
  std::string HelpText();
  std::string UsageText();
  void PrintHelp() { Out() << HelpText(); }
  // "vantor form [flags]" style: the parent's path, the use line and " [flags]".
  std::string UseLine() const;

  // Called with the positions of secret flag values as soon as the flags are parsed (root only).
  std::function<void(const std::vector<ArgSpan>&)> OnSecretsParsed;

  // Root only: runs the tree on `args` (without the program name). Adds the built-in help and
  // completion commands first. Returns the error that ended the run, already printed; empty on
  // success and for help requests.
  Error Execute(const std::vector<std::string>& args);

  // Finds the command that `args` name, as dispatch does. `rest` receives the words left for that
  // command (flags included). Fails with the unknown-command message (with suggestions) when
  // words that name no command are left at the root.
  struct Found {
    cmdline::Command* Command = nullptr;
    std::vector<std::string> Rest;
    std::vector<std::size_t> Index;  // position of each word of `rest` in `args`
    vantor::Error Error;
  };
  Found Find(const std::vector<std::string>& args);

  // Parses `words` as this command's flags and arguments. Returns the arguments; `secrets` (when
  // given) receives the positions of secret values, taking positions from `index`.
  std::expected<std::vector<std::string>, Error> ParseFlags(
      const std::vector<std::string>& words, const std::vector<std::size_t>* index = nullptr,
      std::vector<ArgSpan>* secrets = nullptr);

  // Computes completion candidates for `words` (the words after the program name, the last one
  // being the partial word). Used by the hidden __complete command.
  Completions CompleteWords(const std::vector<std::string>& words);

 private:
  void ensureHelpFlag();
  // True when the word after the flag word `word` is the value of one of its flags.
  bool flagTakesValue(std::string_view word);
  std::optional<std::size_t> firstCommandWord(const std::vector<std::string>& words);
  Error runFound(Found& found);
  Error report(Error error);
  std::vector<Flag*> localFlags();
  std::vector<Flag*> inheritedFlags();

  friend void AddHelpCommand(Command& root);

  Command* parent_ = nullptr;
  bool builtin_help_ = false;  // the parser's own help command: listed, but never suggested
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet local_;
  FlagSet persistent_;
  bool help_ = false;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// Commands that are suggested for a mistyped `typed`: the available subcommands of `parent`, in
// registration order, whose lower-cased name is within Levenshtein distance 2 of the lower-cased
// word or starts with it.
std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed);
std::size_t Levenshtein(std::string_view a, std::string_view b);

// Built-in commands that Execute adds to the root: `help`, the `completion` group (unless a
// command of that name exists) and the hidden `__complete` (alias `__completeNoDesc`).
void AddHelpCommand(Command& root);
void AddCompletionCommand(Command& root);
void AddCompleteCommand(Command& root, bool descriptions);

// A completion hook for commands whose arguments are not file names.
Completions NoFileCompletions(Command&, const std::vector<std::string>&, std::string_view);

}  // namespace vantor::cmdline
