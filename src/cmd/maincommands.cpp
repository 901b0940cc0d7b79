// The commands that work on uploads.
#include "cmd/commands.h"

namespace vantor::cmd {
namespace {

// Stands in for the client operations that are not built yet.
Error notImplemented() { return Error("not implemented yet"); }

}  // namespace

std::unique_ptr<cli::Command> UploadCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("upload [options] [file ..]");
  c->Short = "Upload files";
  c->Long = "Upload files to an upload api.";
  c->Aliases = {"up", "u"};
  c->PersistentFlags().Text(config.Expire, "expire", 'e', "",
                            "Expire setting: asap or duration (accepted shortcuts: dmh)");
  c->PersistentFlags().Text(config.Description, "description", 'D', "",
                            "Description of the upload");
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    if (args.empty()) return Error("No files specified to upload!");
    self.SilenceUsage = true;
    (void)config;
    return notImplemented();  // client::UploadFiles(self.Out(), config, args)
  };
  // Arguments are file names: the default file completion applies.
  return c;
}

std::unique_ptr<cli::Command> ListCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("list [options] [file ..]");
  c->Short = "List uploads";
  c->Long = "List uploads";
  c->Aliases = {"ls", "l"};
  c->PersistentFlags().Text(config.Apicontext, "apicontext", '\0', "",
                            "Filter by given API context");
  c->PersistentFlags().Text(config.Query, "query", 'q', "", "Filter by given query regexp");
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    self.SilenceUsage = true;
    (void)config;
    (void)args;
    return notImplemented();  // client::List(self.Out(), config, args, 0)
  };
  c->Complete = cli::NoFileCompletions;
  return c;
}

std::unique_ptr<cli::Command> DeleteCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("delete [options] <id>");
  c->Short = "Delete an upload";
  c->Long = "Delete an upload identified by its id";
  c->Aliases = {"rm", "d"};
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    if (args.empty()) return Error("No id specified to delete!");
    self.SilenceUsage = true;
    (void)config;
    return notImplemented();  // client::Delete(self.Out(), config, args, 0)
  };
  c->Complete = cli::NoFileCompletions;
  return c;
}

std::unique_ptr<cli::Command> DescribeCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("describe [options] upload-id");
  c->Short = "Describe an upload";
  c->Long = "Show detailed informations about an upload object.";
  c->Aliases = {"des", "info", "i"};
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    if (args.empty()) return Error("No id provided!");
    self.SilenceUsage = true;
    (void)config;
    return notImplemented();  // client::Describe(self.Out(), config, args, 0)
  };
  c->Complete = cli::NoFileCompletions;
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
    (void)config;
    return notImplemented();  // client::Download(self.Out(), config, args)
  };
  c->Complete = cli::NoFileCompletions;
  return c;
}

std::unique_ptr<cli::Command> ModifyCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("modify [options] <id>");
  c->Short = "Modify an upload";
  c->Long = "Modify an existing upload.";
  c->Aliases = {"mod", "change"};
  c->PersistentFlags().Text(config.Expire, "expire", 'e', "",
                            "Expire setting: asap or duration (accepted shortcuts: dmh)");
  c->PersistentFlags().Text(config.Description, "description", 'D', "",
                            "Description of the upload");
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    if (args.empty()) {
      self.PrintHelp();
      return Error();
    }
    self.SilenceUsage = true;
    (void)config;
    return notImplemented();  // client::Modify(self.Out(), config, args, 0)
  };
  c->Complete = cli::NoFileCompletions;
  return c;
}

}  // namespace vantor::cmd
