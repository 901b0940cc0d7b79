// Configuration layering: fills the flags that the command line left unset from VANTOR_*
// environment variables or a configuration file, in that order of precedence, so that every
// setting has one meaning wherever it comes from (flag > environment > file > default).
#pragma once

#include <string>

#include "base/error.h"
#include "config/reader.h"

namespace vantor::cmdline {
class Command;
}

namespace vantor::commands {

// The root's persistent pre-run hook. `command` is the command being run; `cfgFile` is the value
// of --config (empty: search "." and "$HOME/.config/vantor" for vantor.<ext>). Reads the file with
// a reader of its own, then calls bindFlags. Errors: the reader's (unsupported type, read error,
// "While parsing config: ...") or bindFlags'.
Error initConfig(vantor::cmdline::Command& command, const std::string& cfg_file);

// Sets every flag of `command` that the command line did not set, in alphabetical order of the
// long names, from the reader's value for that name, exactly as the command line would. Returns
// the error of the last flag (alphabetically) that rejected its value, or nothing.
Error bindFlags(vantor::cmdline::Command& command, const vantor::config::Reader& reader);

}  // namespace vantor::commands
