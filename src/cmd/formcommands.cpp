// The form group and its commands.
#include "cmd/commands.h"
#include "lib/client/operations.h"

namespace vantor::cmd {
namespace {

// Create and modify take the same settings, so both register them here. The flags write into the
// caller's Config, which the handlers later pass to the client.
void addFormFlags(cli::Command& c, cfg::Config& config) {
  c.PersistentFlags().Text(config.Expire, "expire", 'e', "",
                           "Expire setting: asap or duration (accepted shortcuts: dmh)");
  c.PersistentFlags().Text(config.Description, "description", 'D', "", "Description of the form");
  c.PersistentFlags().Text(config.Notify, "notify", 'n', "",
                           "Email address to get notified when consumer has uploaded files");
}

}  // namespace

std::unique_ptr<cli::Command> FormCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("form {create|delete|modify|list}");
  c->Short = "Form commands";
  c->Long = "Manage upload forms.";
  c->Aliases = {"frm", "f"};
  c->Run = [](cli::Command& self, const std::vector<std::string>& args) {
    // Words that name no subcommand arrive here and are ignored.
    if (args.empty()) self.PrintHelp();
    // An empty Error means success, so an unknown word under this group ends without a message.
    return Error();
  };
  // The group owns its subcommands, and each one receives the same Config by reference.
  c->AddCommand(FormCreateCommand(config));
  c->AddCommand(FormListCommand(config));
  c->AddCommand(FormDeleteCommand(config));
  c->AddCommand(FormDescribeCommand(config));
  c->AddCommand(FormModifyCommand(config));
  return c;
}

std::unique_ptr<cli::Command> FormCreateCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("create [options]");
  c->Short = "Create a new form";
  c->Long = "Create a new form for consumers so they can upload something.";
  c->Aliases = {"add", "+"};
  addFormFlags(*c, config);
  // Captured by reference: the flags fill the Config after this function has returned, and a copy
  // taken here would miss their values.
  c->Run = [&config](cli::Command& self, const std::vector<std::string>&) {
    self.SilenceUsage = true;
    return client::CreateForm(self.Out(), config);
  };
  // The handler ignores its arguments, so there is nothing to complete, file names included.
  c->Complete = cli::NoFileCompletions;
  return c;
}

std::unique_ptr<cli::Command> FormListCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("list [options]");
  c->Short = "List formss";
  c->Long = "List formss.";
  c->Aliases = {"ls", "l"};
  // The '\0' stands for no short letter: this filter has only its long name.
  c->PersistentFlags().Text(config.Apicontext, "apicontext", '\0', "",
                            "Filter by given API context");
  c->PersistentFlags().Text(config.Query, "query", 'q', "", "Filter by given query regexp");
  c->Run = [&config](cli::Command& self, const std::vector<std::string>&) {
    self.SilenceUsage = true;
    // Words typed after the command are dropped: the empty list goes to the client in their place.
    // The 1 selects forms, where the upload commands pass 0.
    return client::List(self.Out(), config, {}, 1);
  };
  c->Complete = cli::NoFileCompletions;
  return c;
}

std::unique_ptr<cli::Command> FormDeleteCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("delete [options] <id>");
  c->Short = "Delete an form";
  c->Long = "Delete an form identified by its id";
  c->Aliases = {"rm", "d"};
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    // This check comes before usage is silenced, so a missing id is still treated as a usage
    // mistake, unlike a failure of the client call.
    if (args.empty()) return Error("No id specified to delete!");
    self.SilenceUsage = true;
    return client::Delete(self.Out(), config, args, 1);
  };
  // The handler passes on every argument as an id, so completion goes on offering ids after the
  // first one.
  c->Complete = IdCompletion(config, 1, true);
  return c;
}

std::unique_ptr<cli::Command> FormDescribeCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("describe [options] form-id");
  c->Short = "Describe an form.";
  c->Long = "Show detailed informations about an form object.";
  c->Aliases = {"des", "info", "i"};
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    if (args.empty()) return Error("No id provided!");
    self.SilenceUsage = true;
    return client::Describe(self.Out(), config, args, 1);
  };
  // With false, candidates are offered for the first argument only.
  c->Complete = IdCompletion(config, 1, false);
  return c;
}

std::unique_ptr<cli::Command> FormModifyCommand(cfg::Config& config) {
  auto c = std::make_unique<cli::Command>("modify [options] <id>");
  c->Short = "Modify a form";
  c->Long = "Modify an existing form.";
  c->Aliases = {"mod", "change"};
  addFormFlags(*c, config);
  c->Run = [&config](cli::Command& self, const std::vector<std::string>& args) {
    // Without an id this prints help and reports success, whereas delete and describe return an
    // error in the same case.
    if (args.empty()) {
      self.PrintHelp();
      return Error();
    }
    self.SilenceUsage = true;
    return client::Modify(self.Out(), config, args, 1);
  };
  // The kind must match the one given to Modify above, or completion would offer ids of the other
  // kind of record.
  c->Complete = IdCompletion(config, 1, false);
  return c;
}

}  // namespace vantor::cmd
