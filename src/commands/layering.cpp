/*
 * Completes a command's flags after parsing: initConfig sets up a reader over file and
 * environment, and bindFlags copies its values into flags still unset.
 */
#include "commands/layering.h"

#include <algorithm>

#include "base/ascii.h"
#include "cmdline/command.h"

namespace vantor::commands {

Error initConfig(cmdline::Command& command, const std::string& cfg_file) {
  // A reader of its own for every call: nothing from an earlier run can leak into this one.
  config::Reader reader;
  if (!cfg_file.empty()) {
    reader.SetConfigFile(cfg_file);
  } else {
    reader.SetConfigName("vantor");
    reader.AddConfigPath(".");
    reader.AddConfigPath("$HOME/.config/vantor");
  }
  // A failed read ends the layering here, so no flag is filled from the environment either.
  if (Error err = reader.ReadInConfig()) return err;

  reader.SetEnvPrefix("VANTOR");
  reader.SetEnvKeyReplacer("-", "_");
  reader.AutomaticEnv();
  return bindFlags(command, reader);
}

Error bindFlags(cmdline::Command& command, const config::Reader& reader) {
  std::vector<cmdline::Flag*> flags = command.AllFlags();
  std::stable_sort(flags.begin(), flags.end(), [](const cmdline::Flag* a, const cmdline::Flag* b) {
    return a->Name() < b->Name();
  });
  Error last;
  for (cmdline::Flag* flag : flags) {
    if (flag->Changed()) continue;
    std::optional<std::string> value = reader.Get(text::AsciiLower(flag->Name()));
    if (!value) continue;
    // A rejected value does not stop the loop. If `debug` and `retries` both fail, the later name
    // wins and the error for `retries` is returned.
    if (Error err = command.SetFlagFromText(*flag, *value)) last = std::move(err);
  }
  return last;
}

}  // namespace vantor::commands
