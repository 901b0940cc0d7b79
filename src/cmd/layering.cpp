/*
 * Fills flags the user did not type from the configuration file and the environment, before the
 * command's handler runs. initConfig sets up a reader and bindFlags copies its values into the
 * flags, so handlers see one set of settings whatever their source.
 */
#include "cmd/layering.h"

#include <algorithm>

#include "cli/command.h"
#include "text/ascii.h"

namespace vantor::cmd {

Error initConfig(cli::Command& command, const std::string& cfgFile) {
  // A reader of its own for every call: nothing from an earlier run can leak into this one.
  cfg::Reader reader;
  if (!cfgFile.empty()) {
    reader.SetConfigFile(cfgFile);
  } else {
    reader.SetConfigName("vantor");
    reader.AddConfigPath(".");
    reader.AddConfigPath("$HOME/.config/vantor");
  }
  // A failed read returns before any flag has been touched.
  if (Error err = reader.ReadInConfig()) return err;

  reader.SetEnvPrefix("VANTOR");
  reader.SetEnvKeyReplacer("-", "_");
  reader.AutomaticEnv();
  return bindFlags(command, reader);
}

Error bindFlags(cli::Command& command, const cfg::Reader& reader) {
  std::vector<cli::Flag*> flags = command.AllFlags();
  // Flags are set in name order, so which error comes out last does not depend on the order of
  // registration.
  std::stable_sort(flags.begin(), flags.end(),
                   [](const cli::Flag* a, const cli::Flag* b) { return a->Name() < b->Name(); });
  Error last;
  for (cli::Flag* flag : flags) {
    // A flag given on the command line wins over the reader's value.
    if (flag->Changed()) continue;
    std::optional<std::string> value = reader.Get(text::AsciiLower(flag->Name()));
    if (!value) continue;
    // One bad value does not stop the rest: the remaining flags are still set, and the last
    // failure is the one returned.
    if (Error err = command.SetFlagFromText(*flag, *value)) last = std::move(err);
  }
  return last;
}

}  // namespace vantor::cmd
