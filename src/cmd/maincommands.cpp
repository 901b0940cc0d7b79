// The commands that work on uploads, and the completion of record ids that they share with the
// form commands.
#include <algorithm>
#include <chrono>

#include "cmd/commands.h"
#include "lib/client/download.h"
#include "lib/client/operations.h"
#include "lib/client/upload.h"

namespace vantor::cmd {
namespace {

// Completion asks the server while the user waits at the prompt.
constexpr std::chrono::milliseconds kCompletionLimit = std::chrono::seconds(2);

// The settings an upload carries, the same on upload and modify.
void addUploadFlags(cli::Command& c, cfg::Config& config) {
  // The flags write into the caller's Config, so upload and modify fill the same fields whichever
  // of them runs.
  c.PersistentFlags().Text(config.Expire, "expire", 'e', "",
                           "Expire setting: asap or duration (accepted shortcuts: dmh)");
  c.PersistentFlags().Text(config.Description, "description", 'D', "", "Description of the upload");
}

}  // namespace

// Builds the hook and does no work yet: the server is asked only when the hook runs. The kind is 0
// for uploads and 1 for forms, the same number the handlers give to the client operations.
cli::Command::CompletionHook IdCompletion(const cfg::Config& config, int kind, bool manyIds) {
  // config is held by reference so that the hook sees the settings as they are when completion
  // runs, while kind and manyIds are copied because they are locals of this call.
  return [&config, kind, manyIds](cli::Command&, const std::vector<std::string>& args,
                                  std::string_view) {
    cli::Completions result;  // no files: ids are never file names
    // A command that completes one id has nothing to offer once an argument is present, so this
    // returns without waiting for the server.
    if (!manyIds && !args.empty()) return result;
    auto entries = client::ListIds(config, kind, kCompletionLimit);
    if (!entries) return result;  // completion stays silent: no candidates, no message
    for (auto& entry : *entries) {
      // With manyIds and "a" already typed, a server list of a, b and c yields only b and c.
      if (std::find(args.begin(), args.end(), entry.Id) != args.end()) continue;
      // The entries belong to this call alone, so their strings can be moved out.
      result.candidates.push_back({std::move(entry.Id), std::move(entry.Description)});
    }
    return result;
  };
}

std::unique_ptr<cli::Command> UploadCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("upload [options] [file ..]");
  c->Short = "Upload files";
  c->Long = "Upload files to an upload api.";
  c->Aliases = {"up", "u"};
  addUploadFlags(*c, config);
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    // Returned before usage is silenced: forgetting the files is a usage mistake, while an error
    // from the transfer below is not.
    if (args.empty()) return Error("No files specified to upload!");
    self.SilenceUsage = true;
    return client::UploadFiles(self.Out(), config, args);
  };
  // Arguments are file names: the default file completion applies.
  return c;
}

std::unique_ptr<cli::Command> ListCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("list [options] [file ..]");
  c->Short = "List uploads";
  c->Long = "List uploads";
  c->Aliases = {"ls", "l"};
  // This flag and the query flag write to the same Config fields as those of the form list. Only
  // one of the two commands runs, so they do not collide.
  c->PersistentFlags().Text(config.Apicontext, "apicontext", '\0', "",
                            "Filter by given API context");
  c->PersistentFlags().Text(config.Query, "query", 'q', "", "Filter by given query regexp");
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    self.SilenceUsage = true;
    // The arguments are handed on here, whereas the form list passes an empty list in their place.
    return client::List(self.Out(), config, args, 0);
  };
  // Replaces the default completion, which would offer file names.
  c->Complete = cli::NoFileCompletions;
  return c;
}

std::unique_ptr<cli::Command> DeleteCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("delete [options] <id>");
  c->Short = "Delete an upload";
  c->Long = "Delete an upload identified by its id";
  c->Aliases = {"rm", "d"};
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    // Rejected here, so the client is never asked to delete an empty list of ids.
    if (args.empty()) return Error("No id specified to delete!");
    self.SilenceUsage = true;
    return client::Delete(self.Out(), config, args, 0);
  };
  // Each argument is an id to delete, so ids are offered for every position.
  c->Complete = IdCompletion(config, 0, true);
  return c;
}

std::unique_ptr<cli::Command> DescribeCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("describe [options] upload-id");
  c->Short = "Describe an upload";
  c->Long = "Show detailed informations about an upload object.";
  c->Aliases = {"des", "info", "i"};
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    // Only an empty list is refused. Further arguments are not rejected here but go to the client
    // with the first.
    if (args.empty()) return Error("No id provided!");
    self.SilenceUsage = true;
    return client::Describe(self.Out(), config, args, 0);
  };
  // Completes the first argument only, so a second one brings no request to the server.
  c->Complete = IdCompletion(config, 0, false);
  return c;
}

std::unique_ptr<cli::Command> DownloadCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("download [options] upload-id");
  c->Short = "Download a file";
  c->Long = "Download the file associated with an upload object.";
  c->Aliases = {"down", "get", "g", "fetch"};
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    if (args.empty()) return Error("No id provided!");
    self.SilenceUsage = true;
    // Takes no record kind, unlike the other operations on ids: there is no form counterpart of
    // this command.
    return client::Download(self.Out(), config, args);
  };
  // Kind 0 offers upload ids, the only records this command downloads.
  c->Complete = IdCompletion(config, 0, false);
  return c;
}

std::unique_ptr<cli::Command> ModifyCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("modify [options] <id>");
  c->Short = "Modify an upload";
  c->Long = "Modify an existing upload.";
  c->Aliases = {"mod", "change"};
  // The same flags as on upload, so a setting is changed under the name it was first given.
  addUploadFlags(*c, config);
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    // A bare modify shows help and succeeds. No request is sent, even when setting flags were
    // given.
    if (args.empty()) {
      self.PrintHelp();
      return Error();
    }
    self.SilenceUsage = true;
    return client::Modify(self.Out(), config, args, 0);
  };
  // Only the id is completed; the new values come from flags, not from further arguments.
  c->Complete = IdCompletion(config, 0, false);
  return c;
}

}  // namespace vantor::cmd
