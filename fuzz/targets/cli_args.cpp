// The command line: finding the command that the words name in vantor's own tree, parsing its
// flags, locating the key so that it can be wiped, and the suggestions for a mistyped name.
#include <algorithm>
#include <cstring>

#include "check.h"
#include "cmdline/command.h"
#include "commands/root.h"

namespace {

using vantor::cmdline::Levenshtein;

void checkDistance(std::string_view a, std::string_view b) {
  const std::size_t d = Levenshtein(a, b);
  const std::string shown = std::string(a) + " | " + std::string(b);
  VANTOR_FUZZ_CHECK(d == Levenshtein(b, a), shown);
  VANTOR_FUZZ_CHECK(d <= std::max(a.size(), b.size()), shown);
  VANTOR_FUZZ_CHECK(d >= std::max(a.size(), b.size()) - std::min(a.size(), b.size()), shown);
  VANTOR_FUZZ_CHECK((d == 0) == (a == b), shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantor::fuzz::Input input(data, size);
  const std::vector<std::string> args = input.Words(24);
  std::string shown;
  for (const std::string& word : args) shown += "[" + word.substr(0, 40) + "] ";

  vantor::config::Config config;
  std::string cfg_file;
  bool show_version = false;
  auto root = vantor::commands::RootCommand(config, cfg_file, show_version);
  // What Execute adds before it dispatches.
  vantor::cmdline::AddHelpCommand(*root);
  vantor::cmdline::AddCompletionCommand(*root);
  vantor::cmdline::AddCompleteCommand(*root, true);

  auto found = root->Find(args);
  VANTOR_FUZZ_CHECK(found.Command != nullptr, shown);
  VANTOR_FUZZ_CHECK(found.Rest.size() == found.Index.size(), shown);
  for (std::size_t i = 0; i < found.Rest.size(); ++i) {
    VANTOR_FUZZ_CHECK(found.Index[i] < args.size() && args[found.Index[i]] == found.Rest[i], shown);
  }
  if (found.Error) {
    VANTOR_FUZZ_CHECK(found.Error.message().starts_with("unknown command"), shown);
  } else {
    std::vector<vantor::cmdline::ArgSpan> secrets;
    const auto parsed = found.Command->ParseFlags(found.Rest, &found.Index, &secrets);
    for (const auto& span : secrets) {
      VANTOR_FUZZ_CHECK(span.Index < args.size(), shown);
      VANTOR_FUZZ_CHECK(span.Offset <= args[span.Index].size() &&
                            span.Length <= args[span.Index].size() - span.Offset,
                        shown);
    }
    // Every secret that was given was located: the key, and the password of the endpoint URL.
    const auto located = [&](std::string_view secret) {
      return std::any_of(secrets.begin(), secrets.end(), [&](const vantor::cmdline::ArgSpan& span) {
        return args[span.Index].substr(span.Offset, span.Length) == secret;
      });
    };
    if (parsed && !config.Apikey.empty()) VANTOR_FUZZ_CHECK(located(config.Apikey), shown);
    if (const auto password = vantor::cmdline::UrlPassword(config.Endpoint);
        parsed && password && password->Length > 0) {
      VANTOR_FUZZ_CHECK(
          located(std::string_view(config.Endpoint).substr(password->Offset, password->Length)),
          shown);
    }
    if (parsed && !secrets.empty()) {
      // Wiping those places leaves NUL bytes exactly there.
      std::vector<std::vector<char>> memory;
      std::vector<char*> argv;
      for (const std::string& word : args) {
        memory.emplace_back(word.c_str(), word.c_str() + word.size() + 1);
      }
      for (auto& word : memory) argv.push_back(word.data());
      vantor::commands::BlankArguments(argv.data(), static_cast<int>(argv.size()), secrets);
      for (const auto& span : secrets) {
        for (std::size_t k = 0; k < span.Length; ++k) {
          VANTOR_FUZZ_CHECK(argv[span.Index][span.Offset + k] == '\0', shown);
        }
      }
    }
  }

  // Find already looked for suggestions; this checks them for words of a typing's length.
  if (!args.empty() && args[0].size() <= 32) {
    for (const std::string& name : vantor::cmdline::SuggestionsFor(*root, args[0])) {
      VANTOR_FUZZ_CHECK(root->FindChild(name) != nullptr, shown);
    }
  }
  if (args.size() >= 2 && args[0].size() <= 64 && args[1].size() <= 64) {
    checkDistance(args[0], args[1]);
  }
  return 0;
}
