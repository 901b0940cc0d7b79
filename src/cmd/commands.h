// Constructors of vantor's subcommands. Each receives the run's Config, which the command's flags
// write into and its handler passes on; the Config must outlive the command.
//
// Every handler follows one pattern: check the arguments, silence usage, call one client operation
// with the command's output stream, and return that operation's error unchanged. The commands are
// rows of one table (command_table.h), built by one builder.
#pragma once

#include <memory>

#include "cfg/config.h"
#include "cli/command.h"
#include "lib/client/operations.h"

namespace vantor::cmd {

// Upload commands, attached to the root in this order.
std::unique_ptr<cli::Command> UploadCommand(cfg::Config& config);
std::unique_ptr<cli::Command> ListCommand(cfg::Config& config);
std::unique_ptr<cli::Command> DeleteCommand(cfg::Config& config);
std::unique_ptr<cli::Command> DescribeCommand(cfg::Config& config);
std::unique_ptr<cli::Command> DownloadCommand(cfg::Config& config);
std::unique_ptr<cli::Command> ModifyCommand(cfg::Config& config);

// The form group with its five subcommands (create, list, delete, describe, modify).
std::unique_ptr<cli::Command> FormCommand(cfg::Config& config);
std::unique_ptr<cli::Command> FormCreateCommand(cfg::Config& config);
std::unique_ptr<cli::Command> FormListCommand(cfg::Config& config);
std::unique_ptr<cli::Command> FormDeleteCommand(cfg::Config& config);
std::unique_ptr<cli::Command> FormDescribeCommand(cfg::Config& config);
std::unique_ptr<cli::Command> FormModifyCommand(cfg::Config& config);

// Completion of record ids for the commands that take them: the ids of the kind's records on the
// configured server, each with its description. `manyIds`: every argument is
// an id (ids already typed are not offered again); otherwise only the first one is. Asks the server
// quietly and briefly; any failure gives no candidates. `config` must outlive the hook.
cli::Command::CompletionHook IdCompletion(const cfg::Config& config, client::RecordKind kind,
                                          bool manyIds);

}  // namespace vantor::cmd
