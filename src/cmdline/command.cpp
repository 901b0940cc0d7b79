/*
 * Runs a command line against a tree of commands. Execute adds the built-in commands to the root,
 * Find follows the words down to the deepest matching command and removes their names, and
 * runFound parses the remaining words, answers help, checks arguments, and runs the nearest
 * pre-run hook and the handler. A parent owns its children and each child points back to it;
 * flags, streams and hooks are looked up along that pointer, nearest first. Help and usage texts
 * are built from the same tree.
 */
#include "cmdline/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "base/ascii.h"
#include "text/quote.h"
#include "text/terminal.h"

namespace vantor::cmdline {
namespace {

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r' || s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
  return s;
}

void sortByName(std::vector<Flag*>& flags) {
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
}

// Adds the flags of `from` whose long names are not in `seen` yet.
void addUnseen(std::vector<Flag*>& to, std::set<std::string>& seen, const FlagSet& from) {
  for (Flag* f : from.All()) {
    // insert reports whether the name was new, so the first flag with a name wins. Callers add the
    // nearest flag set first, which lets a command's own flag hide one from its parents.
    if (seen.insert(f->Name()).second) to.push_back(f);
  }
}

// The flag lines of a help section: left part, padding to three blanks past the widest left
// part, the help text and a non-zero default.
std::string flagUsages(const std::vector<Flag*>& flags) {
  // The padding depends on the widest left part, so all lines are collected before the first is
  // written.
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    // Both forms put the long name at the same column: "  -q, --" and six blanks with "--" are
    // eight characters each.
    std::string left = f->Shorthand() != '\0'
                           ? fmt::format("  -{}, --{}", f->Shorthand(), f->Name())
                           : fmt::format("      --{}", f->Name());
    if (f->Kind() == FlagKind::Text) left += " string";
    if (f->Kind() == FlagKind::Integer) left += " int";
    std::string right = f->Usage();
    if (!f->DefaultIsZero()) {
      right += f->Kind() == FlagKind::Text
                   ? fmt::format(" (default {})", text::Quote(f->DefaultText()))
                   : fmt::format(" (default {})", f->DefaultText());
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (const auto& [left, right] : lines) {
    out += left;
    // With a widest part of 20 characters, a left part of 12 gets 20 - 12 + 3 = 11 blanks.
    out.append(width - left.size() + 3, ' ');
    out += right;
    out += '\n';
  }
  return out;
}

}  // namespace

Command::Command(std::string use) : Use(std::move(use)) {}
Command::~Command() = default;

// The first word of Use is the name, so "list [options]" is called "list". Without a blank, find
// gives npos and the whole text is the name.
std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

bool Command::Matches(std::string_view word) const {
  if (Name() == word) return true;
  return std::find(Aliases.begin(), Aliases.end(), word) != Aliases.end();
}

// Children are held by pointer, so the returned reference and the parent_ links stay valid when
// children_ grows.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// The first match in order of addition wins, so an alias shared by two siblings reaches the
// earlier one.
Command* Command::FindChild(std::string_view word) const {
  for (const auto& c : children_) {
    if (c->Matches(word)) return c.get();
  }
  return nullptr;
}

// Works together with HasAvailableSubCommands down the tree: a group without a handler counts as
// available as soon as one command below it does.
bool Command::IsAvailable() const {
  if (Hidden || builtin_help_) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailable(); });
}

// The nearest stream set on the way to the root is used, so setting one on the root covers every
// command that has none of its own.
std::ostream& Command::Out() const {
  if (out_ != nullptr) return *out_;
  return parent_ != nullptr ? parent_->Out() : std::cout;
}

std::ostream& Command::Err() const {
  if (err_ != nullptr) return *err_;
  return parent_ != nullptr ? parent_->Err() : std::cerr;
}

void Command::ensureHelpFlag() {
  // Makes repeated calls harmless, and leaves a help flag that the command defined itself in
  // place. Because the flag is added on first use, the command should be attached and its flags
  // defined before then; the check for the letter h is not repeated.
  if (local_.Lookup("help") != nullptr) return;
  // -h only when no flag in reach already uses the letter.
  bool letter_taken = local_.LookupShorthand('h') || persistent_.LookupShorthand('h');
  // Only persistent flags of the parents reach this command, so their local ones cannot clash.
  for (Command* p = parent_; p != nullptr && !letter_taken; p = p->parent_) {
    letter_taken = p->persistent_.LookupShorthand('h') != nullptr;
  }
  local_.Switch(help_, "help", letter_taken ? '\0' : 'h', false, "help for " + Name());
}

std::vector<Flag*> Command::AllFlags() {
  ensureHelpFlag();
  std::vector<Flag*> out;
  std::set<std::string> seen;
  addUnseen(out, seen, local_);
  addUnseen(out, seen, persistent_);
  // Walks from the nearest parent to the root, so of two inherited flags with one name the nearer
  // is kept.
  for (Command* p = parent_; p != nullptr; p = p->parent_) addUnseen(out, seen, p->persistent_);
  sortByName(out);
  return out;
}

std::vector<Flag*> Command::localFlags() {
  ensureHelpFlag();
  std::vector<Flag*> out;
  std::set<std::string> seen;
  addUnseen(out, seen, local_);
  addUnseen(out, seen, persistent_);
  sortByName(out);
  return out;
}

std::vector<Flag*> Command::inheritedFlags() {
  ensureHelpFlag();
  std::set<std::string> seen;
  // The command's own names are marked as seen first, so an inherited flag that is hidden by one
  // of them is not listed under the global flags.
  for (Flag* f : local_.All()) seen.insert(f->Name());
  for (Flag* f : persistent_.All()) seen.insert(f->Name());
  std::vector<Flag*> out;
  for (Command* p = parent_; p != nullptr; p = p->parent_) addUnseen(out, seen, p->persistent_);
  sortByName(out);
  return out;
}

// Searches in the order that AllFlags collects: local, own persistent, then each parent's
// persistent flags. Parsing and help therefore agree on which flag a name means.
Flag* Command::LookupFlag(std::string_view name) {
  ensureHelpFlag();
  if (Flag* f = local_.Lookup(name)) return f;
  if (Flag* f = persistent_.Lookup(name)) return f;
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    if (Flag* f = p->persistent_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Command::LookupShorthand(char shorthand) {
  ensureHelpFlag();
  if (Flag* f = local_.LookupShorthand(shorthand)) return f;
  if (Flag* f = persistent_.LookupShorthand(shorthand)) return f;
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    if (Flag* f = p->persistent_.LookupShorthand(shorthand)) return f;
  }
  return nullptr;
}

Error Command::SetFlagFromText(Flag& flag, std::string_view text) { return flag.Set(text); }

std::string Command::UseLine() const {
  // Use "list [options]" below "app form" gives "app form list [options]", and the next line adds
  // " [flags]" because that exact text is absent.
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + Use : Use;
  if (!DisableFlagsInUseLine && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::UsageText() {
  std::string out = "Usage:";
  const bool lists_commands = HasAvailableSubCommands();
  if (Runnable()) out += "\n  " + UseLine();
  if (lists_commands) out += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : Aliases) out += ", " + a;
  }
  if (lists_commands) {
    std::vector<const Command*> listed;
    for (const auto& c : children_) {
      // IsAvailable leaves out the built-in help command, so that it alone does not make a command
      // look like a group. Once another subcommand is available, it is listed as well.
      if (c->IsAvailable() || c->builtin_help_) listed.push_back(c.get());
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    // The name column is at least 11 wide and grows with the longest listed name.
    std::size_t width = 11;
    for (const Command* c : listed) width = std::max(width, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : listed) {
      out += fmt::format("\n  {:<{}} {}", c->Name(), width, c->Short);
    }
  }
  if (auto flags = localFlags(); !flags.empty()) {
    // flagUsages ends in a newline; trimming it leaves exactly one blank line before the next
    // section.
    out += "\n\nFlags:\n" + trimRight(flagUsages(flags));
  }
  if (auto flags = inheritedFlags(); !flags.empty()) {
    out += "\n\nGlobal Flags:\n" + trimRight(flagUsages(flags));
  }
  if (lists_commands) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       CommandPath());
  }
  out += '\n';
  return out;
}

std::string Command::HelpText() {
  std::string out = trimRight(Long.empty() ? Short : Long);
  if (!out.empty()) out += "\n\n";
  // A command with neither a handler nor children has no usage to show, so its description stands
  // alone.
  if (Runnable() || !children_.empty()) out += UsageText();
  return out;
}

bool Command::flagTakesValue(std::string_view word) {
  // An unknown flag is assumed to take a value, so its value is not mistaken for a command name.
  if (word.starts_with("--")) {
    Flag* f = LookupFlag(word.substr(2));
    return f == nullptr || f->TakesValue();
  }
  // In a group of letters (-dc) the first one that takes a value takes the rest of the word, or
  // the next word when it is the last letter.
  for (std::size_t pos = 1; pos < word.size(); ++pos) {
    Flag* f = LookupShorthand(word[pos]);
    // If the letter ends the word, as c does in -dc, the value is the next word. In -cfile it is
    // the rest of this word, and the next word is free to be a command.
    if (f == nullptr || f->TakesValue()) return pos + 1 == word.size();
  }
  return false;
}

// Gives the position of the first word that could name a subcommand, skipping flags and their
// values. It sets no flags, because the command that will parse them is not known yet.
std::optional<std::size_t> Command::firstCommandWord(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& s = words[i];
    // Words after a lone "--" are plain arguments and never command names.
    if (s == "--") break;
    // A flag word (--name, -x, -xyz) without "=v" may take the next word as its value.
    if (s.size() >= 2 && s[0] == '-' && s.find('=') == std::string::npos) {
      if (flagTakesValue(s)) ++i;
      continue;
    }
    // A single "-" and an empty word fall through here and are passed over as well.
    if (!s.empty() && s[0] != '-') return i;
  }
  return std::nullopt;
}

Command::Found Command::Find(const std::vector<std::string>& args) {
  Found found;
  found.Command = this;
  found.Rest = args;
  // Index[i] holds the place of Rest[i] in the original args. Both lists lose the same entry
  // below, so spans found later still point into the command line as typed.
  for (std::size_t i = 0; i < args.size(); ++i) found.Index.push_back(i);
  while (true) {
    auto pos = found.Command->firstCommandWord(found.Rest);
    if (!pos) break;
    Command* child = found.Command->FindChild(found.Rest[*pos]);
    if (child == nullptr) break;
    // Only the command's name is removed; flags before it stay for the final command. For "-c f
    // form list", where -c is persistent and takes a value, Rest ends as "-c f" and Index as 0, 1.
    found.Rest.erase(found.Rest.begin() + static_cast<std::ptrdiff_t>(*pos));
    found.Index.erase(found.Index.begin() + static_cast<std::ptrdiff_t>(*pos));
    found.Command = child;
  }
  // Only the root rejects words that name no command; groups below take them as arguments.
  if (found.Command == this && parent_ == nullptr && !children_.empty()) {
    if (auto pos = firstCommandWord(found.Rest)) {
      const std::string& word = found.Rest[*pos];
      std::string message =
          fmt::format("unknown command {} for {}", text::Quote(word), text::Quote(CommandPath()));
      auto suggestions = SuggestionsFor(*this, word);
      if (!suggestions.empty()) {
        message += "\n\nDid you mean this?\n";
        for (const auto& s : suggestions) message += "\t" + s + "\n";
      }
      found.Error = Error(std::move(message));
    }
  }
  return found;
}

// Sets flags as it meets them and returns the words that are not flags. An error stops it at once,
// and flags set before that point keep their new values. index maps positions to the original
// command line and may be null, as may secrets.
std::expected<std::vector<std::string>, Error> Command::ParseFlags(
    const std::vector<std::string>& words, const std::vector<std::size_t>* index,
    std::vector<ArgSpan>* secrets) {
  auto at = [&](std::size_t i) { return index != nullptr ? (*index)[i] : i; };
  std::vector<std::string> positional;
  auto apply = [&](Flag& flag, std::string_view value, std::optional<ArgSpan> where) -> Error {
    if (where && secrets != nullptr) {
      // The part is relative to the value, so the value's own offset in the word is added to it.
      // The span is recorded before Set, so a value that Set rejects is still reported.
      if (auto part = flag.SecretPartOf(value)) {
        secrets->push_back({where->Index, where->Offset + part->Offset, part->Length});
      }
    }
    return flag.Set(value);
  };

  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& s = words[i];
    const std::size_t word_index = at(i);
    ++i;
    // A lone "-" is an argument, not a flag.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // a lone "--": everything after it is an argument
        positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                          words.end());
        break;
      }
      std::string_view name = std::string_view(s).substr(2);
      // name has at least one character here, since the bare "--" was handled above. This refuses
      // words such as "---x" and "--=x".
      if (name[0] == '-' || name[0] == '=') {
        return std::unexpected(Error("bad flag syntax: " + s));
      }
      const std::size_t eq = name.find('=');
      std::string_view flag_name = name.substr(0, eq);
      Flag* flag = LookupFlag(flag_name);
      if (flag == nullptr) {
        return std::unexpected(Error(fmt::format("unknown flag: --{}", flag_name)));
      }
      Error err;
      if (eq != std::string_view::npos) {
        std::string_view value = name.substr(eq + 1);
        // For "--token=abc" eq is 5, so the value starts at 2 + 5 + 1 = 8 and is 3 long.
        err = apply(*flag, value, ArgSpan{word_index, 2 + eq + 1, value.size()});
      } else if (!flag->TakesValue()) {
        // A switch never takes the next word: in "--flag false" the second word becomes an
        // argument. The form with "=" is the way to give it a value.
        err = apply(*flag, "true", std::nullopt);
      } else if (i < words.size()) {
        // The next word is taken whatever it looks like, even when it starts with a dash.
        err = apply(*flag, words[i], ArgSpan{at(i), 0, words[i].size()});
        ++i;
      } else {
        return std::unexpected(Error("flag needs an argument: " + s));
      }
      if (err) return std::unexpected(err);
      continue;
    }
    // One or more short letters: switches may be grouped, and the first letter that takes a
    // value takes the rest of the word (or the next word) as its value.
    std::size_t pos = 1;
    while (pos < s.size()) {
      const char letter = s[pos];
      Flag* flag = LookupShorthand(letter);
      if (flag == nullptr) {
        return std::unexpected(
            Error(fmt::format("unknown shorthand flag: {} in {}",
                              text::QuoteRune(static_cast<unsigned char>(letter)), s)));
      }
      // Counts this letter and what follows it, so 1 means the last letter of the word.
      const std::size_t left = s.size() - pos;
      Error err;
      // For "-o=x" the value is "x" at offset 3. More than two characters must be left, so "-o="
      // does not match, and a flag that takes a value then gets "=" itself.
      if (left > 2 && s[pos + 1] == '=') {
        err = apply(*flag, std::string_view(s).substr(pos + 2),
                    ArgSpan{word_index, pos + 2, s.size() - pos - 2});
        pos = s.size();
      } else if (!flag->TakesValue()) {
        // pos moves by one letter, so the next round reads the following switch of the group.
        err = apply(*flag, "true", std::nullopt);
        ++pos;
      } else if (left > 1) {
        err = apply(*flag, std::string_view(s).substr(pos + 1),
                    ArgSpan{word_index, pos + 1, s.size() - pos - 1});
        pos = s.size();
      } else if (i < words.size()) {
        err = apply(*flag, words[i], ArgSpan{at(i), 0, words[i].size()});
        ++i;
        pos = s.size();
      } else {
        return std::unexpected(
            Error(fmt::format("flag needs an argument: {} in {}",
                              text::QuoteRune(static_cast<unsigned char>(letter)), s)));
      }
      if (err) return std::unexpected(err);
    }
  }
  return positional;
}

Error Command::report(Error error) {
  // Messages carry texts from outside (a server's reason phrase and message), so they are shown,
  // not obeyed, by the terminal.
  Err() << "Error: " << text::TerminalSafe(error.message(), text::Styles::Show) << "\n";
  // Either setting is enough to leave out the usage text. A handler that sets SilenceUsage after
  // checking its arguments thus shows usage for wrong arguments but not for later failures.
  if (!SilenceUsage && !Root().SilenceUsage) Err() << UsageText() << "\n";
  return error;
}

Error Command::runFound(Found& found) {
  std::vector<std::string> args;
  if (DisableFlagParsing) {
    args = found.Rest;
  } else {
    std::vector<ArgSpan> secrets;
    auto parsed = ParseFlags(found.Rest, &found.Index, &secrets);
    // Called before the parse result is looked at, so the hook also learns of secrets in a command
    // line that turned out to be wrong.
    if (Root().OnSecretsParsed) Root().OnSecretsParsed(secrets);
    if (!parsed) return report(parsed.error());
    args = std::move(*parsed);
  }
  // Help is answered before anything else runs, configuration loading included.
  if (help_ || !Runnable()) {
    PrintHelp();
    return Error();
  }
  if (Args) {
    if (Error err = Args(*this, args)) return report(err);
  }
  if (!SkipPreRun) {
    // Starts at the command itself and stops at the first hook found, so a hook on a subcommand
    // replaces the root's. The hook receives the command being run, not the one that defines it.
    for (Command* c = this; c != nullptr; c = c->parent_) {
      if (c->PersistentPreRun) {
        if (Error err = c->PersistentPreRun(*this, args)) return report(err);
        break;
      }
    }
  }
  if (Error err = Run(*this, args)) return report(err);
  return Error();
}

Error Command::Execute(const std::vector<std::string>& args) {
  // The built-in commands must be in the tree before Find looks for them. The lookups keep a
  // command of the same name or alias that the program added, and avoid a second copy when Execute
  // runs again.
  if (FindChild("help") == nullptr) AddHelpCommand(*this);
  if (FindChild("completion") == nullptr) AddCompletionCommand(*this);
  // The completion entry point exists only in the runs that call it.
  if (!args.empty() && (args[0] == "__complete" || args[0] == "__completeNoDesc") &&
      FindChild("__complete") == nullptr) {
    AddCompleteCommand(*this, args[0] == "__complete");
  }
  Found found = Find(args);
  // An unknown command gets a short hint in place of the full usage text, so it does not go
  // through report.
  if (found.Error) {
    Command& c = *found.Command;
    c.Err() << "Error: " << text::TerminalSafe(found.Error.message(), text::Styles::Show) << "\n";
    c.Err() << "Run '" << c.CommandPath() << " --help' for usage.\n";
    return found.Error;
  }
  return found.Command->runFound(found);
}

// Edit distance between two byte strings, computed with a single row. After i rounds, row[j] is
// the cost of turning the first i bytes of a into the first j bytes of b. For "lst" and "list" the
// last entry goes from 4 through 3 and 2 to 1, one insertion.
std::size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs it as its diagonal.
      std::size_t above = row[j];
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed) {
  const std::string word = text::AsciiLower(typed);
  std::vector<std::string> out;
  for (const auto& c : parent.Commands()) {
    if (!c->IsAvailable()) continue;
    const std::string name = text::AsciiLower(c->Name());
    // Two edits catch typing slips, and the prefix test catches short beginnings: "del" is three
    // edits from "delete" but starts it. Aliases are not compared.
    if (Levenshtein(word, name) <= 2 || name.starts_with(word)) out.push_back(c->Name());
  }
  return out;
}

}  // namespace vantor::cmdline
