// Configuration layering: fills the flags that the command line left unset from VANTOR_*
// environment variables or a configuration file.
#pragma once

#include <string>

#include "common/error.h"

namespace vantor::cli {
class Command;
}

namespace vantor::cmd {

// The root's persistent pre-run hook. `command` is the command being run; `cfgFile` is the value
// of --config (empty: search "." and "$HOME/.config/vantor").
Error initConfig(vantor::cli::Command& command, const std::string& cfgFile);

}  // namespace vantor::cmd
