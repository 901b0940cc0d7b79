// Constructors of vantor's subcommands. Each receives the run's Config, which the command's flags
// write into and its handler passes on; the Config must outlive the command.
//
// Every handler follows one pattern: check the arguments, silence usage, call one client operation
// with the command's output stream, and return that operation's error unchanged.
#pragma once

#include <memory>

#include "cfg/config.h"
#include "cli/command.h"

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

}  // namespace vantor::cmd
