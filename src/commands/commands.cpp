// The rows of vantor's commands and the constructors named after them.
#include "commands/commands.h"

#include "api/download.h"
#include "api/upload.h"
#include "commands/command_table.h"

namespace vantor::commands {
namespace {

using api::RecordKind;

// CreateForm wants neither arguments nor a record kind, so two adapters stack: this one drops the
// arguments, Plain<createForm> the kind. Words typed after `form create` never reach it.
Error createForm(std::ostream& w, const config::Config& config, const Args&) {
  return api::CreateForm(w, config);
}

// A row's fields must follow the declaration order of CommandRow, or the designated initializers
// do not compile; fields left out keep their defaults, here file name completion. The rows hold
// strings and vectors built during static initialization, so no static initializer in another
// source file may call the constructors below.
const CommandRow kUpload{
    .Use = "upload [options] [file ..]",
    .ShortText = "Upload files",
    .LongText = "Upload files to an upload api.",
    .Aliases = {"up", "u"},
    .Flags = {FlagGroup::UploadSettings},
    .Missing = "No files specified to upload!",
    .Operation = Plain<api::UploadFiles>,
};

// With neither Missing nor HelpWithoutArguments set, a bare `list` runs the operation. Records
// stays at its default, so api::List receives the kind Upload.
const CommandRow kList{
    .Use = "list [options] [file ..]",
    .ShortText = "List uploads",
    .LongText = "List uploads",
    .Aliases = {"ls", "l"},
    .Flags = {FlagGroup::Filters},
    .Operation = api::List,
    .Arguments = Arguments::Nothing,
};

// EveryId keeps completion going past the first id, as in `delete a b`, without offering an id
// twice.
const CommandRow kDelete{
    .Use = "delete [options] <id>",
    .ShortText = "Delete an upload",
    .LongText = "Delete an upload identified by its id",
    .Aliases = {"rm", "d"},
    .Missing = "No id specified to delete!",
    .Operation = api::Delete,
    .Arguments = Arguments::EveryId,
};

const CommandRow kDescribe{
    .Use = "describe [options] upload-id",
    .ShortText = "Describe an upload",
    .LongText = "Show detailed informations about an upload object.",
    .Aliases = {"des", "info", "i"},
    .Missing = "No id provided!",
    .Operation = api::Describe,
    .Arguments = Arguments::FirstId,
};

// Plain drops the kind before api::Download is called, yet Records still counts: it selects
// uploads as the ids to complete.
const CommandRow kDownload{
    .Use = "download [options] upload-id",
    .ShortText = "Download a file",
    .LongText = "Download the file associated with an upload object.",
    .Aliases = {"down", "get", "g", "fetch"},
    .Missing = "No id provided!",
    .Operation = Plain<api::Download>,
    .Arguments = Arguments::FirstId,
};

// Missing is empty, so HelpWithoutArguments decides: a bare `modify` prints help instead of
// failing. Were Missing set too, it would win.
const CommandRow kModify{
    .Use = "modify [options] <id>",
    .ShortText = "Modify an upload",
    .LongText = "Modify an existing upload.",
    .Aliases = {"mod", "change"},
    .Flags = {FlagGroup::UploadSettings},
    .HelpWithoutArguments = true,
    .Operation = api::Modify,
    .Arguments = Arguments::FirstId,
};

// Having no Operation makes this a group; the work is done by the subcommands that FormCommand
// attaches.
const CommandRow kForm{
    .Use = "form {create|delete|modify|list}",
    .ShortText = "Form commands",
    .LongText = "Manage upload forms.",
    .Aliases = {"frm", "f"},
    .HelpWithoutArguments = true,
};

const CommandRow kFormCreate{
    .Use = "create [options]",
    .ShortText = "Create a new form",
    .LongText = "Create a new form for consumers so they can upload something.",
    .Aliases = {"add", "+"},
    .Flags = {FlagGroup::FormSettings},
    .Operation = Plain<createForm>,
    .Records = RecordKind::Form,
    .Arguments = Arguments::Nothing,
};

// Shares api::List with kList, and only Records makes it list forms: without that line the row
// would fall back to Upload. The aliases may repeat those of kList because the two commands hang
// under different parents.
const CommandRow kFormList{
    .Use = "list [options]",
    .ShortText = "List formss",
    .LongText = "List formss.",
    .Aliases = {"ls", "l"},
    .Flags = {FlagGroup::Filters},
    .Operation = api::List,
    .Records = RecordKind::Form,
    .Arguments = Arguments::Nothing,
};

// Records does two jobs here: it tells api::Delete that the ids name forms, and it makes
// completion offer form ids.
const CommandRow kFormDelete{
    .Use = "delete [options] <id>",
    .ShortText = "Delete an form",
    .LongText = "Delete an form identified by its id",
    .Aliases = {"rm", "d"},
    .Missing = "No id specified to delete!",
    .Operation = api::Delete,
    .Records = RecordKind::Form,
    .Arguments = Arguments::EveryId,
};

const CommandRow kFormDescribe{
    .Use = "describe [options] form-id",
    .ShortText = "Describe an form.",
    .LongText = "Show detailed informations about an form object.",
    .Aliases = {"des", "info", "i"},
    .Missing = "No id provided!",
    .Operation = api::Describe,
    .Records = RecordKind::Form,
    .Arguments = Arguments::FirstId,
};

// FormSettings instead of UploadSettings is what adds -n/--notify to this `modify`.
const CommandRow kFormModify{
    .Use = "modify [options] <id>",
    .ShortText = "Modify a form",
    .LongText = "Modify an existing form.",
    .Aliases = {"mod", "change"},
    .Flags = {FlagGroup::FormSettings},
    .HelpWithoutArguments = true,
    .Operation = api::Modify,
    .Records = RecordKind::Form,
    .Arguments = Arguments::FirstId,
};

}  // namespace

// Every call builds a new command from the constant row, so separate trees can exist side by side,
// each bound to its own Config.
std::unique_ptr<cmdline::Command> UploadCommand(config::Config& config) {
  return BuildCommand(kUpload, config);
}
std::unique_ptr<cmdline::Command> ListCommand(config::Config& config) {
  return BuildCommand(kList, config);
}
std::unique_ptr<cmdline::Command> DeleteCommand(config::Config& config) {
  return BuildCommand(kDelete, config);
}
std::unique_ptr<cmdline::Command> DescribeCommand(config::Config& config) {
  return BuildCommand(kDescribe, config);
}
std::unique_ptr<cmdline::Command> DownloadCommand(config::Config& config) {
  return BuildCommand(kDownload, config);
}
std::unique_ptr<cmdline::Command> ModifyCommand(config::Config& config) {
  return BuildCommand(kModify, config);
}

// The group takes ownership of its five subcommands, and all of them share the one `config`. The
// root attaches only this group, so a new form subcommand has to be added here to be reachable.
std::unique_ptr<cmdline::Command> FormCommand(config::Config& config) {
  auto c = BuildCommand(kForm, config);
  c->AddCommand(FormCreateCommand(config));
  c->AddCommand(FormListCommand(config));
  c->AddCommand(FormDeleteCommand(config));
  c->AddCommand(FormDescribeCommand(config));
  c->AddCommand(FormModifyCommand(config));
  return c;
}
std::unique_ptr<cmdline::Command> FormCreateCommand(config::Config& config) {
  return BuildCommand(kFormCreate, config);
}
std::unique_ptr<cmdline::Command> FormListCommand(config::Config& config) {
  return BuildCommand(kFormList, config);
}
std::unique_ptr<cmdline::Command> FormDeleteCommand(config::Config& config) {
  return BuildCommand(kFormDelete, config);
}
std::unique_ptr<cmdline::Command> FormDescribeCommand(config::Config& config) {
  return BuildCommand(kFormDescribe, config);
}
std::unique_ptr<cmdline::Command> FormModifyCommand(config::Config& config) {
  return BuildCommand(kFormModify, config);
}

}  // namespace vantor::commands
