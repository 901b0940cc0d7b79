// vantor's commands as data: one row per command with its texts, flags, the rule for a missing
// argument, the operation it runs and how its arguments are completed; BuildCommand turns a row
// into a command bound to the run's Config. The rows live in commands.cpp, next to the
// constructors that build them.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/operations.h"
#include "base/error.h"
#include "cmdline/command.h"
#include "config/config.h"

namespace vantor::commands {

using Args = std::vector<std::string>;

// An operation gets the command's output, the layered Config, the arguments and the kind of records
// the row names (operations on anything else ignore it).
using Operation = Error (*)(std::ostream& w, const config::Config& config, const Args& args,
                            api::RecordKind kind);

// An operation that takes no record kind, as a row's operation.
template <Error (*op)(std::ostream&, const config::Config&, const Args&)>
Error Plain(std::ostream& w, const config::Config& config, const Args& args, api::RecordKind) {
  return op(w, config, args);
}

// Persistent flags that several commands share, each bound to its Config field.
enum class FlagGroup {
  UploadSettings,  // -e/--expire, -D/--description of an upload
  FormSettings,    // -e/--expire, -D/--description of a form, -n/--notify
  Filters,         // --apicontext, -q/--query
};

// What the shell offers for the command's arguments.
enum class Arguments {
  Files,    // file names (the default of the tree)
  Nothing,  // nothing
  FirstId,  // the server's ids of the row's records, for the first argument only
  EveryId,  // the same for every argument, leaving out those already given
};

struct CommandRow {
  std::string Use = {};  // "describe [options] upload-id"; its first word is the name
  std::string ShortText = {};
  std::string LongText = {};
  std::vector<std::string> Aliases = {};
  std::vector<FlagGroup> Flags = {};
  // Without arguments: this error (with usage) when set; else the help text when
  // helpWithoutArguments; else the operation runs all the same.
  std::string Missing = {};
  bool HelpWithoutArguments = false;
  // Runs with usage silenced. None: a group, whose handler only answers an empty call with help.
  commands::Operation Operation = nullptr;
  api::RecordKind Records = api::RecordKind::Upload;
  commands::Arguments Arguments = commands::Arguments::Files;
};

// The command of `row`; its flags write into `config` and its handler passes `config` on, so
// `config` must outlive it. The row's texts are copied.
std::unique_ptr<cmdline::Command> BuildCommand(const CommandRow& row, config::Config& config);

}  // namespace vantor::commands
