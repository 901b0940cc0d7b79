// The rows of vantor's commands and the constructors named after them.
#include "commands/commands.h"

#include "api/download.h"
#include "api/upload.h"
#include "commands/command_table.h"

namespace vantor::commands {
namespace {

using api::RecordKind;

Error createForm(std::ostream& w, const config::Config& config, const Args&) {
  return api::CreateForm(w, config);
}

const CommandRow kUpload{
    .use = "upload [options] [file ..]",
    .shortText = "Upload files",
    .longText = "Upload files to an upload api.",
    .aliases = {"up", "u"},
    .flags = {FlagGroup::UploadSettings},
    .missing = "No files specified to upload!",
    .operation = Plain<api::UploadFiles>,
};

const CommandRow kList{
    .use = "list [options] [file ..]",
    .shortText = "List uploads",
    .longText = "List uploads",
    .aliases = {"ls", "l"},
    .flags = {FlagGroup::Filters},
    .operation = api::List,
    .arguments = Arguments::Nothing,
};

const CommandRow kDelete{
    .use = "delete [options] <id>",
    .shortText = "Delete an upload",
    .longText = "Delete an upload identified by its id",
    .aliases = {"rm", "d"},
    .missing = "No id specified to delete!",
    .operation = api::Delete,
    .arguments = Arguments::EveryId,
};

const CommandRow kDescribe{
    .use = "describe [options] upload-id",
    .shortText = "Describe an upload",
    .longText = "Show detailed informations about an upload object.",
    .aliases = {"des", "info", "i"},
    .missing = "No id provided!",
    .operation = api::Describe,
    .arguments = Arguments::FirstId,
};

const CommandRow kDownload{
    .use = "download [options] upload-id",
    .shortText = "Download a file",
    .longText = "Download the file associated with an upload object.",
    .aliases = {"down", "get", "g", "fetch"},
    .missing = "No id provided!",
    .operation = Plain<api::Download>,
    .arguments = Arguments::FirstId,
};

const CommandRow kModify{
    .use = "modify [options] <id>",
    .shortText = "Modify an upload",
    .longText = "Modify an existing upload.",
    .aliases = {"mod", "change"},
    .flags = {FlagGroup::UploadSettings},
    .helpWithoutArguments = true,
    .operation = api::Modify,
    .arguments = Arguments::FirstId,
};

const CommandRow kForm{
    .use = "form {create|delete|modify|list}",
    .shortText = "Form commands",
    .longText = "Manage upload forms.",
    .aliases = {"frm", "f"},
    .helpWithoutArguments = true,
};

const CommandRow kFormCreate{
    .use = "create [options]",
    .shortText = "Create a new form",
    .longText = "Create a new form for consumers so they can upload something.",
    .aliases = {"add", "+"},
    .flags = {FlagGroup::FormSettings},
    .operation = Plain<createForm>,
    .records = RecordKind::Form,
    .arguments = Arguments::Nothing,
};

const CommandRow kFormList{
    .use = "list [options]",
    .shortText = "List formss",
    .longText = "List formss.",
    .aliases = {"ls", "l"},
    .flags = {FlagGroup::Filters},
    .operation = api::List,
    .records = RecordKind::Form,
    .arguments = Arguments::Nothing,
};

const CommandRow kFormDelete{
    .use = "delete [options] <id>",
    .shortText = "Delete an form",
    .longText = "Delete an form identified by its id",
    .aliases = {"rm", "d"},
    .missing = "No id specified to delete!",
    .operation = api::Delete,
    .records = RecordKind::Form,
    .arguments = Arguments::EveryId,
};

const CommandRow kFormDescribe{
    .use = "describe [options] form-id",
    .shortText = "Describe an form.",
    .longText = "Show detailed informations about an form object.",
    .aliases = {"des", "info", "i"},
    .missing = "No id provided!",
    .operation = api::Describe,
    .records = RecordKind::Form,
    .arguments = Arguments::FirstId,
};

const CommandRow kFormModify{
    .use = "modify [options] <id>",
    .shortText = "Modify a form",
    .longText = "Modify an existing form.",
    .aliases = {"mod", "change"},
    .flags = {FlagGroup::FormSettings},
    .helpWithoutArguments = true,
    .operation = api::Modify,
    .records = RecordKind::Form,
    .arguments = Arguments::FirstId,
};

}  // namespace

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
