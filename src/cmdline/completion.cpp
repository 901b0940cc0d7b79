#include "cmdline/completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "cmdline/command.h"
#include "text/quote.h"
#include "text/terminal.h"

namespace vantor::cmdline {
namespace {

// A shell identifier made from the program name: letters, digits and underscores only.
std::string identifier(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  return out;
}

// Candidates travel one per line, value and description split by a tab; neither may contain a
// line break or a tab of its own. Values and descriptions may come from a server: the shell shows
// them, and inserts the value, as inert text. The shown form of `s`: `s` itself when it is fine as
// it is (the common case, no copy), else the changed text, kept in `storage`.
std::string_view shownLine(std::string_view s, std::string& storage) {
  // Most values and descriptions are printable ASCII, which is fine as it is.
  if (text::PrintableAsciiRun(s) == s.size()) return s;
  std::optional<std::string> escaped = text::TerminalEscaped(s, text::Styles::Show);
  if (!escaped && std::none_of(s.begin(), s.end(),
                               [](char c) { return c == '\n' || c == '\r' || c == '\t'; })) {
    return s;
  }
  storage = escaped ? std::move(*escaped) : std::string(s);
  for (char& c : storage) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return storage;
}

// The values offered so far, to offer each once: an open-addressing table sized once for all
// candidates (no allocation per value; a million ids are common). A slot is one word: a tag of
// the value's hash and the number of the candidate that offered it, so a probe touches one place;
// the texts are compared only where the tags agree. Slots are never emptied, so a scan may start
// where an earlier probe for the same hash stopped.
class SeenValues {
 public:
  explicit SeenValues(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, 0);
  }
  static std::size_t Hash(std::string_view value) { return std::hash<std::string_view>{}(value); }
  // The first slot, from the hash's own, that is free or holds the hash's tag. The probes of a
  // few values in a row do not wait on each other, so their misses of the cache overlap.
  std::size_t Probe(std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0 || (slot & kTagBits) == tagOf(hash)) return i;
    }
  }
  // False when a value of this hash was offered already by a candidate for which `same` (given
  // its number) holds; else the value counts as offered by candidate `index`. The scan starts
  // at `from`, a probe's answer for the hash.
  template <typename Same>
  bool Insert(std::size_t hash, std::size_t from, std::uint32_t index, Same same) {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tagOf(hash);
    for (std::size_t i = from;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = tag | index;
        return true;
      }
      if ((slot & kTagBits) == tag && same(static_cast<std::uint32_t>(slot))) return false;
    }
  }

 private:
  static constexpr std::uint64_t kTagBits = ~std::uint64_t{0xffffffff};
  // Never 0, which marks a free slot.
  static std::uint64_t tagOf(std::size_t hash) {
    return (static_cast<std::uint64_t>(hash >> 32) | 1u) << 32;
  }
  std::vector<std::uint64_t> slots_;
};

struct Shell {
  const char* Name;
  std::string (*Script)(std::string_view program, bool descriptions);
  std::string (*Help)(std::string_view program);
};

std::string bashHelp(std::string_view p) {
  return fmt::format(
      "Generate the autocompletion script for the bash shell.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\tsource <({0} completion bash)\n"
      "\n"
      "To load completions for every new session, add that line to your ~/.bashrc:\n"
      "\n"
      "\techo 'source <({0} completion bash)' >> ~/.bashrc\n"
      "\n"
      "or, with the bash-completion package installed, save the script once:\n"
      "\n"
      "\tmkdir -p ~/.local/share/bash-completion/completions\n"
      "\t{0} completion bash > ~/.local/share/bash-completion/completions/{0}\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n",
      p);
}

std::string zshHelp(std::string_view p) {
  return fmt::format(
      "Generate the autocompletion script for the zsh shell.\n"
      "\n"
      "The completion system must be enabled in your environment; if it is not, add this line\n"
      "to your ~/.zshrc once:\n"
      "\n"
      "\tautoload -U compinit; compinit\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\tsource <({0} completion zsh)\n"
      "\n"
      "To load completions for every new session, save the script once in a directory of your\n"
      "$fpath:\n"
      "\n"
      "\tmkdir -p ~/.zsh/completions\n"
      "\t{0} completion zsh > ~/.zsh/completions/_{0}\n"
      "\n"
      "and add 'fpath=(~/.zsh/completions $fpath)' before compinit in your ~/.zshrc.\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n",
      p);
}

std::string fishHelp(std::string_view p) {
  return fmt::format(
      "Generate the autocompletion script for the fish shell.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\t{0} completion fish | source\n"
      "\n"
      "To load completions for every new session, save the script once:\n"
      "\n"
      "\tmkdir -p ~/.config/fish/completions\n"
      "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n",
      p);
}

std::string powershellHelp(std::string_view p) {
  return fmt::format(
      "Generate the autocompletion script for powershell.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\t{0} completion powershell | Out-String | Invoke-Expression\n"
      "\n"
      "To load completions for every new session, add the output of the above command\n"
      "to your powershell profile:\n"
      "\n"
      "\t{0} completion powershell >> $PROFILE\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n",
      p);
}

const Shell kShells[] = {
    {"bash", BashScript, bashHelp},
    {"zsh", ZshScript, zshHelp},
    {"fish", FishScript, fishHelp},
    {"powershell", PowershellScript, powershellHelp},
};

Error noArgs(Command& c, const std::vector<std::string>& args) {
  if (args.empty()) return Error();
  return Error(
      fmt::format("unknown command {} for {}", text::Quote(args[0]), text::Quote(c.CommandPath())));
}

// The word before the partial one, when it is a flag still waiting for its value.
Flag* pendingValueFlag(Command& c, std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word == "--") return nullptr;
  if (word.find('=') != std::string_view::npos) return nullptr;
  if (word[1] == '-') {
    Flag* f = c.LookupFlag(word.substr(2));
    return f != nullptr && f->TakesValue() ? f : nullptr;
  }
  for (std::size_t i = 1; i < word.size(); ++i) {
    Flag* f = c.LookupShorthand(word[i]);
    if (f == nullptr) return nullptr;
    if (f->TakesValue()) return i + 1 == word.size() ? f : nullptr;
  }
  return nullptr;
}

// Where the secret value sits in a flag word that is still being typed, without setting the flag.
std::optional<SecretPart> partialFlagSecret(Command& c, std::string_view word) {
  if (word.size() < 3 || word[0] != '-') return std::nullopt;
  auto shifted = [](std::optional<SecretPart> part, std::size_t by) {
    if (part) part->Offset += by;
    return part;
  };
  if (word[1] == '-') {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    Flag* f = c.LookupFlag(word.substr(2, eq - 2));
    if (f == nullptr || !f->TakesValue()) return std::nullopt;
    return shifted(f->SecretPartOf(word.substr(eq + 1)), eq + 1);
  }
  for (std::size_t i = 1; i < word.size(); ++i) {
    Flag* f = c.LookupShorthand(word[i]);
    if (f == nullptr) return std::nullopt;
    if (!f->TakesValue()) continue;
    std::size_t start = i + 1;
    if (start < word.size() && word[start] == '=') ++start;
    return shifted(f->SecretPartOf(word.substr(start)), start);
  }
  return std::nullopt;
}

void runPreRunQuietly(Command& c, const std::vector<std::string>& args) {
  if (c.SkipPreRun) return;
  for (Command* p = &c; p != nullptr; p = p->Parent()) {
    if (p->PersistentPreRun) {
      (void)p->PersistentPreRun(c, args);  // best effort: completion must not fail on config
      return;
    }
  }
}

}  // namespace

void Completions::Add(std::string value, std::string description) {
  auto texts = std::make_shared<const std::pair<std::string, std::string>>(std::move(value),
                                                                           std::move(description));
  Candidates.push_back({texts->first, texts->second});
  Keep.push_back(std::move(texts));
}

Completions NoFileCompletions(Command&, const std::vector<std::string>&, std::string_view) {
  return {};
}

Completions Command::CompleteWords(const std::vector<std::string>& words) {
  const std::string to_complete = words.empty() ? std::string() : words.back();
  std::vector<std::string> before(words.begin(), words.empty() ? words.end() : words.end() - 1);

  Completions result;
  Found found = Find(before);
  if (found.Error || found.Command == nullptr) return result;
  Command& c = *found.Command;

  const bool after_dashes =
      std::find(found.Rest.begin(), found.Rest.end(), "--") != found.Rest.end();
  Flag* pending = nullptr;
  if (!after_dashes && !found.Rest.empty()) pending = pendingValueFlag(c, found.Rest.back());
  std::vector<std::string> parsed_words = found.Rest;
  std::vector<std::size_t> index = found.Index;
  if (pending != nullptr) {
    parsed_words.pop_back();
    index.pop_back();
  }
  // Secrets are located as in a normal run: `words` come after the command word "__complete",
  // so word i here is word i + 1 of the run's arguments.
  for (std::size_t& i : index) ++i;
  std::vector<ArgSpan> secrets;
  auto parsed = c.ParseFlags(parsed_words, &index, &secrets);
  if (!words.empty()) {
    // The partial word may hold a secret too: the value of the pending flag, or "--apikey=k",
    // "-ak" being typed.
    std::optional<SecretPart> part;
    if (pending != nullptr) {
      part = pending->SecretPartOf(to_complete);
    } else if (!after_dashes) {
      part = partialFlagSecret(c, to_complete);
    }
    if (part) secrets.push_back({words.size(), part->Offset, part->Length});
  }
  if (Root().OnSecretsParsed) Root().OnSecretsParsed(secrets);
  std::vector<std::string> args = parsed ? *parsed : std::vector<std::string>{};
  runPreRunQuietly(c, args);

  if (pending != nullptr) {
    // A text value may well be a path (--config); numbers are not.
    result.Directive = pending->Kind() == FlagKind::Text ? Directive::Files : Directive::NoFiles;
    return result;
  }
  if (!after_dashes && to_complete.starts_with("-")) {
    if (to_complete.find('=') != std::string::npos) return result;
    for (Flag* f : c.AllFlags()) {
      if (f->Changed()) continue;
      std::string long_form = "--" + f->Name();
      if (long_form.starts_with(to_complete)) result.Add(long_form, f->Usage());
      if (to_complete == "-" && f->Shorthand() != '\0') {
        result.Add(std::string("-") + f->Shorthand(), f->Usage());
      }
    }
    return result;
  }

  if (args.empty()) {
    for (const auto& sub : c.Commands()) {
      if (sub->Hidden) continue;
      if (sub->Name().starts_with(to_complete)) {
        result.Add(sub->Name(), sub->Short);
      }
    }
  }
  if (c.Complete) {
    Completions own = c.Complete(c, args, to_complete);
    // A hook may offer a million ids: they are filtered where they are and moved over at once.
    std::erase_if(own.Candidates,
                  [&](const Candidate& cand) { return !cand.Value.starts_with(to_complete); });
    if (result.Candidates.empty()) {
      result.Candidates = std::move(own.Candidates);
    } else {
      result.Candidates.reserve(result.Candidates.size() + own.Candidates.size());
      std::move(own.Candidates.begin(), own.Candidates.end(),
                std::back_inserter(result.Candidates));
    }
    result.Directive = own.Directive;
    std::move(own.Keep.begin(), own.Keep.end(), std::back_inserter(result.Keep));
  } else if (c.Commands().empty() && !c.Args) {
    // A command that takes plain arguments and says nothing more gets file names.
    result.Directive = Directive::Files;
  }
  return result;
}

void AddCompleteCommand(Command& root, bool descriptions) {
  auto complete = std::make_unique<Command>("__complete [command-line]");
  complete->Aliases = {"__completeNoDesc"};
  complete->Short = "Request shell completion choices for the specified command-line";
  complete->Hidden = true;
  complete->DisableFlagParsing = true;
  complete->SkipPreRun = true;  // runs for the command being completed instead
  complete->Run = [descriptions](Command& self, const std::vector<std::string>& args) {
    Completions result = self.Root().CompleteWords(args);
    // A value offered twice would make its description part of the common prefix that the shell
    // inserts, so each is offered once. The answer goes out in pieces of a megabyte from one
    // buffer: a listing of a million ids is a few tens of megabytes.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string out;
    out.reserve(kPiece + 4096);
    const std::vector<Candidate>& all = result.Candidates;
    SeenValues seen(all.size());
    // The candidates go a few at a time: their shown values and probes first, then the offers.
    constexpr std::size_t kBatch = 16;
    std::array<std::string, kBatch> value_storage;
    std::array<std::string_view, kBatch> values;
    std::array<std::size_t, kBatch> hashes;
    std::array<std::size_t, kBatch> probes;
    std::string description_storage;
    std::string earlier_storage;
    for (std::size_t first = 0; first < all.size(); first += kBatch) {
      const std::size_t count = std::min(kBatch, all.size() - first);
      for (std::size_t k = 0; k < count; ++k) {
        values[k] = shownLine(all[first + k].Value, value_storage[k]);
        hashes[k] = SeenValues::Hash(values[k]);
      }
      for (std::size_t k = 0; k < count; ++k) probes[k] = seen.Probe(hashes[k]);
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = first + k;
        const std::string_view value = values[k];
        // An earlier value is shown again only when the tags of the two agree: rarely.
        const auto same = [&](std::uint32_t earlier) {
          return shownLine(all[earlier].Value, earlier_storage) == value;
        };
        if (!seen.Insert(hashes[k], probes[k], static_cast<std::uint32_t>(i), same)) continue;
        out += value;
        if (descriptions) {
          const std::string_view description = shownLine(all[i].Description, description_storage);
          if (!description.empty()) {
            out += '\t';
            out += description;
          }
        }
        out += '\n';
        if (out.size() >= kPiece) {
          self.Out() << out;
          out.clear();
        }
      }
    }
    out += result.Directive == Directive::Files ? ":files\n" : ":nofiles\n";
    self.Out() << out;
    return Error();
  };
  root.AddCommand(std::move(complete));
}

void AddCompletionCommand(Command& root) {
  const std::string program = root.Name();
  auto group = std::make_unique<Command>("completion");
  group->Short = "Generate the autocompletion script for the specified shell";
  group->Long = fmt::format(
      "Generate the autocompletion script for {} for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      program);
  group->Args = noArgs;
  group->Complete = NoFileCompletions;

  for (const Shell& shell : kShells) {
    auto sub = std::make_unique<Command>(shell.Name);
    sub->Short = fmt::format("Generate the autocompletion script for {}", shell.Name);
    sub->Long = shell.Help(program);
    sub->Args = noArgs;
    sub->Complete = NoFileCompletions;
    sub->DisableFlagsInUseLine = std::string_view(shell.Name) == "bash";
    auto no_descriptions = std::make_shared<bool>(false);
    sub->Flags().Switch(*no_descriptions, "no-descriptions", '\0', false,
                        "disable completion descriptions");
    auto script = shell.Script;
    sub->Run = [no_descriptions, script](Command& self, const std::vector<std::string>&) {
      self.Out() << script(self.Root().Name(), !*no_descriptions);
      return Error();
    };
    group->AddCommand(std::move(sub));
  }
  root.AddCommand(std::move(group));
}

std::string BashScript(std::string_view program, bool descriptions) {
  const std::string fn = "_" + identifier(program) + "_complete";
  const char* request = descriptions ? "__complete" : "__completeNoDesc";
  // Candidates may come from a server, so they are inserted quoted for the shell (printf %q) and
  // the words typed so far are unquoted by hand: nothing of either is ever evaluated. The work
  // is done with builtins over whole arrays, so thousands of candidates need no subshell each.
  return fmt::format(R"SCRIPT(# bash completion for {program}
# Asks "{program} {request} <words> <partial word>" for the candidates: one per line,
# "value<TAB>description", then a last line ":files" (also offer file names) or ":nofiles".

# Unquotes the word $1 as the shell would (backslashes, single and double quotes) into
# {fn}_word. The word is read, never evaluated.
{fn}_unquote() {{
    local word=$1 out= quote= c i
    for (( i = 0; i < ${{#word}}; i++ )); do
        c=${{word:i:1}}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else out+=$c; fi
        elif [[ $c == "\\" ]]; then
            if [[ -z $quote || ${{word:i+1:1}} == [\$\`\"\\] ]]; then
                (( i++ ))
                c=${{word:i:1}}
            fi
            out+=$c
        elif [[ $c == '"' ]]; then
            if [[ -n $quote ]]; then quote=; else quote='"'; fi
        elif [[ $c == "'" && -z $quote ]]; then
            quote="'"
        else
            out+=$c
        fi
    done
    {fn}_word=$out
}}

{fn}() {{
    local cur cword
    local -a words
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n "=:" cur words cword
    else
        cur="${{COMP_WORDS[COMP_CWORD]}}"
        words=("${{COMP_WORDS[@]}}")
        cword=$COMP_CWORD
    fi

    local program="${{words[0]}}"
    if [[ $program == "~"* ]]; then program="$HOME${{program:1}}"; fi

    local {fn}_word word partial
    local -a typed=()
    for word in "${{words[@]:1:cword-1}}"; do
        {fn}_unquote "$word"
        typed+=("${fn}_word")
    done
    {fn}_unquote "$cur"
    partial=${fn}_word

    local out
    out=$("$program" {request} "${{typed[@]}}" "$partial" 2>/dev/null) || return 0
    [[ -n $out ]] || return 0

    local -a lines values
    mapfile -t lines <<< "$out"
    local last=$(( ${{#lines[@]}} - 1 ))
    local directive="${{lines[last]}}"
    values=("${{lines[@]:0:last}}")
    values=("${{values[@]%%$'\t'*}}")
    COMPREPLY=()

    if [[ $directive == ":files" ]]; then
        # With file names bash quotes every candidate itself.
        compopt -o filenames 2>/dev/null
        COMPREPLY=("${{values[@]}}")
        mapfile -t -O "${{#COMPREPLY[@]}}" COMPREPLY < <(compgen -f -- "$partial")
        return 0
    fi
    (( last > 0 )) || return 0

    local joined
    local -a quoted
    printf -v joined '%q\n' "${{values[@]}}"
    mapfile -t quoted <<< "${{joined%$'\n'}}"
    if (( last == 1 )); then
        # A single candidate is inserted as it is, without its description.
        COMPREPLY=("${{quoted[0]}}")
        return 0
    fi

    # Several: each shown with its description. The descriptions never become part of what is
    # inserted, since the values differ and no quoted value holds a bare blank.
    local i width=0
    for word in "${{quoted[@]}}"; do
        (( ${{#word}} > width )) && width=${{#word}}
    done
    for (( i = 0; i < last; i++ )); do
        if [[ ${{lines[i]}} == *$'\t'* ]]; then
            printf -v 'COMPREPLY[i]' '%-*s  (%s)' "$width" "${{quoted[i]}}" "${{lines[i]#*$'\t'}}"
        else
            COMPREPLY[i]=${{quoted[i]}}
        fi
    done
    return 0
}}

complete -F {fn} {program}
)SCRIPT",
                     fmt::arg("program", program), fmt::arg("fn", fn),
                     fmt::arg("request", request));
}

std::string ZshScript(std::string_view program, bool descriptions) {
  const std::string fn = "_" + identifier(program);
  const char* request = descriptions ? "__complete" : "__completeNoDesc";
  return fmt::format(R"SCRIPT(#compdef {program}
# zsh completion for {program}
# Asks "{program} {request} <words> <partial word>" for the candidates: one per line,
# "value<TAB>description", then a last line ":files" (also offer file names) or ":nofiles".

{fn}() {{
  local out directive line value description
  local -a lines candidates
  out=$("${{words[1]}}" {request} "${{(@)words[2,CURRENT-1]}}" "${{words[CURRENT]}}" 2>/dev/null) || return 1
  [[ -n $out ]] || return 1
  lines=("${{(@f)out}}")
  directive=${{lines[-1]}}
  lines=("${{(@)lines[1,-2]}}")
  for line in "${{lines[@]}}"; do
    # _describe reads "value:description" and takes one level of backslashes off both (so they
    # are doubled, and shown as the other shells show them); a colon would end the value.
    value=${{line%%$'\t'*}}
    value=${{value//\\/\\\\}}
    value=${{value//:/\\:}}
    if [[ $line == *$'\t'* ]]; then
      description=${{line#*$'\t'}}
      candidates+=("$value:${{description//\\/\\\\}}")
    else
      candidates+=("$value")
    fi
  done
  local ret=1
  if (( ${{#candidates}} )); then
    _describe -t {fn}-candidates '{program}' candidates && ret=0
  fi
  if [[ $directive == ":files" ]]; then
    _files && ret=0
  fi
  return ret
}}

if [[ "${{funcstack[1]}}" == "{fn}" ]]; then
  {fn} "$@"
else
  compdef {fn} {program}
fi
)SCRIPT",
                     fmt::arg("program", program), fmt::arg("fn", fn),
                     fmt::arg("request", request));
}

std::string FishScript(std::string_view program, bool descriptions) {
  const std::string fn = "__" + identifier(program) + "_complete";
  const char* request = descriptions ? "__complete" : "__completeNoDesc";
  return fmt::format(R"SCRIPT(# fish completion for {program}
# Asks "{program} {request} <words> <partial word>" for the candidates: one per line,
# "value<TAB>description", then a last line ":files" (also offer file names) or ":nofiles".

function {fn}
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l lines ($program {request} $tokens "$current" 2>/dev/null)
    or return
    test (count $lines) -gt 0
    or return
    set -l directive $lines[-1]
    set -e lines[-1]
    for line in $lines
        echo $line
    end
    if test "$directive" = ":files"
        __fish_complete_path "$current"
    end
end

complete -c {program} -e
complete -c {program} -f -a '({fn})'
)SCRIPT",
                     fmt::arg("program", program), fmt::arg("fn", fn),
                     fmt::arg("request", request));
}

std::string PowershellScript(std::string_view program, bool descriptions) {
  const char* request = descriptions ? "__complete" : "__completeNoDesc";
  return fmt::format(R"SCRIPT(# powershell completion for {program}
# Asks "{program} {request} <words> <partial word>" for the candidates: one per line,
# "value<TAB>description", then a last line ":files" (also offer file names) or ":nofiles".

Register-ArgumentCompleter -CommandName '{program}' -Native -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | ForEach-Object {{ $_.Extent.Text }})
    $program = $elements[0]
    $words = @()
    if ($elements.Count -gt 1) {{ $words = @($elements[1..($elements.Count - 1)]) }}
    # The word under the cursor is passed separately, as the partial word.
    if ($WordToComplete -ne '' -and $words.Count -gt 0) {{
        if ($words.Count -gt 1) {{ $words = @($words[0..($words.Count - 2)]) }} else {{ $words = @() }}
    }}
    $quoted = @($words | ForEach-Object {{ "'" + ($_ -replace "'", "''") + "'" }})
    $partial = "'" + ($WordToComplete -replace "'", "''") + "'"
    if ($WordToComplete -eq '') {{ $partial = '""' }}
    $request = "& '$($program -replace "'", "''")' {request} $($quoted -join ' ') $partial"
    $lines = @(Invoke-Expression $request 2>$null)
    if ($lines.Count -eq 0) {{ return }}

    $directive = $lines[-1]
    $candidates = @()
    if ($lines.Count -gt 1) {{ $candidates = @($lines[0..($lines.Count - 2)]) }}
    foreach ($line in $candidates) {{
        $parts = $line -split "`t", 2
        $value = $parts[0]
        $description = if ($parts.Count -gt 1 -and $parts[1] -ne '') {{ $parts[1] }} else {{ $value }}
        # Inserted quoted unless it is a plain word: a candidate may come from a server.
        $insert = $value
        if ($value -notmatch '^[\w./:@%+=,-]+$') {{ $insert = "'" + ($value -replace "'", "''") + "'" }}
        [System.Management.Automation.CompletionResult]::new($insert, $value, 'ParameterValue', $description)
    }}
    if ($directive -eq ':files') {{
        Get-ChildItem -Path "$WordToComplete*" -ErrorAction SilentlyContinue | ForEach-Object {{
            [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderItem', $_.Name)
        }}
    }}
}}
)SCRIPT",
                     fmt::arg("program", program), fmt::arg("request", request));
}

}  // namespace vantor::cmdline
