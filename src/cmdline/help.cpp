/*
 * Builds the help command and adds it to the root. Both its run and its completion hook resolve
 * the given words from the root through Find, so they follow the tree as it stands when they are
 * called.
 */
#include <fmt/format.h>

#include <ostream>

#include "cmdline/command.h"
#include "text/quote.h"

namespace vantor::cmdline {

void AddHelpCommand(Command& root) {
  auto help = std::make_unique<Command>("help [command]");
  help->Short = "Help about any command";
  help->Long = fmt::format(
      "Help provides help for any command in the application.\n"
      "Simply type {} help [path to command] for full details.",
      root.Name());
  help->Run = [](Command& self, const std::vector<std::string>& args) {
    Command& top = self.Root();
    Command::Found found = top.Find(args);
    if (found.Error || found.Command == nullptr) {
      self.Err() << "Unknown help topic " << text::QuoteWordList(args) << "\n";
      self.Err() << top.UsageText();
      // An unknown topic is reported on the error stream, yet the command itself returns no error.
      return Error();
    }
    found.Command->PrintHelp();
    return Error();
  };
  // Offers the subcommands of the command that the words so far name.
  help->Complete = [](Command& self, const std::vector<std::string>& args, std::string_view) {
    Completions result;
    Command::Found found = self.Root().Find(args);
    // Leftover words mean the path did not resolve fully, so no subcommands are offered for it.
    if (found.Error || !found.Rest.empty()) return result;
    for (const auto& c : found.Command->Commands()) {
      if (c->IsAvailable()) result.Add(c->Name(), c->Short);
    }
    return result;
  };
  help->builtin_help_ = true;
  root.AddCommand(std::move(help));
}

}  // namespace vantor::cmdline
