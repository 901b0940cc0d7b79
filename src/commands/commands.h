// Constructors of vantor's subcommands. Each receives the run's Config, which the command's flags
// write into and its handler passes on; the Config must outlive the command.
//
// Every handler follows one pattern: check the arguments, silence usage, call one client operation
// with the command's output stream, and return that operation's error unchanged. The commands are
// rows of one table (command_table.h), built by one builder.
#pragma once

#include <memory>

#include "api/operations.h"
#include "cmdline/command.h"
#include "config/config.h"

namespace vantor::commands {

// Upload commands, attached to the root in this order.
std::unique_ptr<cmdline::Command> UploadCommand(config::Config& config);
std::unique_ptr<cmdline::Command> ListCommand(config::Config& config);
std::unique_ptr<cmdline::Command> DeleteCommand(config::Config& config);
std::unique_ptr<cmdline::Command> DescribeCommand(config::Config& config);
std::unique_ptr<cmdline::Command> DownloadCommand(config::Config& config);
std::unique_ptr<cmdline::Command> ModifyCommand(config::Config& config);

// The form group with its five subcommands (create, list, delete, describe, modify).
std::unique_ptr<cmdline::Command> FormCommand(config::Config& config);
std::unique_ptr<cmdline::Command> FormCreateCommand(config::Config& config);
std::unique_ptr<cmdline::Command> FormListCommand(config::Config& config);
std::unique_ptr<cmdline::Command> FormDeleteCommand(config::Config& config);
std::unique_ptr<cmdline::Command> FormDescribeCommand(config::Config& config);
std::unique_ptr<cmdline::Command> FormModifyCommand(config::Config& config);

// Completion of record ids for the commands that take them: the ids of the kind's records on the
// configured server, each with its description. `manyIds`: every argument is
// an id (ids already typed are not offered again); otherwise only the first one is. Asks the server
// quietly and briefly; any failure gives no candidates. `config` must outlive the hook.
cmdline::Command::CompletionHook IdCompletion(const config::Config& config, api::RecordKind kind,
                                              bool many_ids);

}  // namespace vantor::commands
