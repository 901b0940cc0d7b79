/*
 * Turns a table row into a command with its texts, flags, run hook and completion. The flags write
 * into the shared config, which the run hook then passes to the row's operation and the completion
 * hook to the id listing. Both hooks hold the config by reference, so it must outlive the commands
 * built here.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "commands/commands.h"
#include "views/progress.h"

namespace vantor::commands {
namespace {

// Completion asks the server while the user waits at the prompt.
constexpr std::chrono::milliseconds kCompletionLimit = std::chrono::seconds(2);

constexpr const char* kExpireUsage = "Expire setting: asap or duration (accepted shortcuts: dmh)";

void addFlags(cmdline::Command& c, FlagGroup group, config::Config& config) {
  cmdline::FlagSet& flags = c.PersistentFlags();
  switch (group) {
    case FlagGroup::UploadSettings:
      flags.Text(config.Expire, "expire", 'e', "", kExpireUsage);
      flags.Text(config.Description, "description", 'D', "", "Description of the upload");
      return;
    case FlagGroup::FormSettings:
      flags.Text(config.Expire, "expire", 'e', "", kExpireUsage);
      flags.Text(config.Description, "description", 'D', "", "Description of the form");
      flags.Text(config.Notify, "notify", 'n', "",
                 "Email address to get notified when consumer has uploaded files");
      return;
    case FlagGroup::Filters:
      flags.Text(config.Apicontext, "apicontext", '\0', "", "Filter by given API context");
      flags.Text(config.Query, "query", 'q', "", "Filter by given query regexp");
      return;
  }
}

}  // namespace

// Without many_ids, candidates are offered only while no argument precedes the cursor. With it,
// each request lists the ids again and leaves out those already given, so after "a" the candidates
// are the remaining ids.
cmdline::Command::CompletionHook IdCompletion(const config::Config& config, api::RecordKind kind,
                                              bool many_ids) {
  return [&config, kind, many_ids](cmdline::Command&, const std::vector<std::string>& args,
                                   std::string_view) {
    cmdline::Completions result;  // no files: ids are never file names
    if (!many_ids && !args.empty()) return result;
    auto ids = api::ListIds(config, kind, kCompletionLimit);
    if (!ids) return result;  // completion stays silent: no candidates, no message
    result.Candidates.reserve(ids->Entries.size());
    for (const api::IdEntry& entry : ids->Entries) {
      if (std::find(args.begin(), args.end(), entry.Id) != args.end()) continue;
      result.Candidates.push_back({entry.Id, entry.Description});
    }
    // Moved only after the loop, when ids is no longer needed; the texts then live as long as the
    // result that carries them.
    result.Keep.push_back(std::move(ids->Texts));
    return result;
  };
}

std::unique_ptr<cmdline::Command> BuildCommand(const CommandRow& row, config::Config& config) {
  auto c = std::make_unique<cmdline::Command>(row.Use);
  c->Short = row.ShortText;
  c->Long = row.LongText;
  c->Aliases = row.Aliases;
  for (const FlagGroup group : row.Flags) addFlags(*c, group, config);
  // The row's fields are copied into the hook, so the hook does not refer to the row after this
  // function returns.
  c->Run = [&config, missing = row.Missing, help = row.HelpWithoutArguments,
            operation = row.Operation,
            records = row.Records](cmdline::Command& self, const Args& args) -> Error {
    // Tested before the help case: a row with both a missing-argument message and the help setting
    // returns the message as an error.
    if (args.empty() && !missing.empty()) return Error(missing);
    if (args.empty() && help) {
      self.PrintHelp();
      return Error();
    }
    // A group: words that name none of its subcommands arrive here and are ignored.
    if (operation == nullptr) return Error();
    // Set just before the operation runs, so the missing-argument error above returns without it.
    self.SilenceUsage = true;
    Error err = operation(self.Out(), config, args, records);
    // A bar left short of its end would have the error line continue it.
    if (err) views::EndOpenProgressLine(self.Err());
    return err;
  };
  switch (row.Arguments) {
    case Arguments::Files:
      // Leaves Complete as the command's constructor set it.
      break;
    case Arguments::Nothing:
      c->Complete = cmdline::NoFileCompletions;
      break;
    case Arguments::FirstId:
    case Arguments::EveryId:
      // The comparison becomes many_ids: true for EveryId, false for FirstId.
      c->Complete = IdCompletion(config, row.Records, row.Arguments == Arguments::EveryId);
      break;
  }
  return c;
}

}  // namespace vantor::commands
