// vantor's command tree: the root command with its global flags, and the entry point that runs it.
//
// Execute is what main calls. Run is the same run made testable: it builds a fresh tree over the
// given streams and Config, dispatches the arguments and returns the exit status (0 or 1), so tests
// can look at the Config the flags and the layering filled.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cmdline/command.h"
#include "config/config.h"

namespace vantor::commands {

// Runs the program on the process arguments and returns the exit status. A key given with
// --apikey / -a is wiped from the process's argument memory as soon as the flags are parsed.
int Execute(int argc, char** argv);

// Runs the tree on `args` (without the program name), writing to `out` and `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        config::Config& config);
// As above; `onSecrets` receives the positions of secret flag values once the flags are parsed.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        config::Config& config,
        std::function<void(const std::vector<cmdline::ArgSpan>&)> on_secrets);

// The root command with the global flags and every subcommand attached. `cfgFile` receives
// --config and `showVersion` --version; both must outlive the tree, as must `config`.
std::unique_ptr<cmdline::Command> RootCommand(config::Config& config, std::string& cfg_file,
                                              bool& show_version);

// Overwrites the bytes that `spans` name with NUL bytes. `argv` are the arguments without the
// program name, the same list the spans index; spans that do not fit a word are ignored.
void BlankArguments(char** argv, int argc, const std::vector<cmdline::ArgSpan>& spans);

}  // namespace vantor::commands
