/*
 * Assembles the command tree and runs it once. Execute copies the process arguments and calls Run,
 * which builds a tree through RootCommand, lets it dispatch, and turns the resulting error into an
 * exit status. Flags write straight into the Config and two locals of Run, and the handlers read
 * them from there. Once secrets are parsed, a callback leads back to BlankArguments, which wipes
 * them from the original argument memory.
 */
#include "commands/root.h"

#include <cstring>
#include <iostream>
#include <new>

#include "commands/commands.h"
#include "commands/layering.h"

namespace vantor::commands {

std::unique_ptr<cmdline::Command> RootCommand(config::Config& config, std::string& cfg_file,
                                              bool& show_version) {
  auto root = std::make_unique<cmdline::Command>("vantor [options]");
  root->Short = "upload api client";
  root->Long = "Manage files on an upload api server.";
  root->Run = [&show_version](cmdline::Command& self, const std::vector<std::string>& args) {
    // Checked before the arguments, so that `--version` works without a command.
    if (show_version) {
      self.Out() << config::Getversion() << "\n";
      return Error();
    }
    if (args.empty()) return Error("No command specified!");
    return Error();  // only words after a lone "--" get here
  };
  // Captures `cfg_file` by reference: it is still empty while the tree is built and is read only
  // when the hook runs.
  root->PersistentPreRun = [&cfg_file](cmdline::Command& running, const std::vector<std::string>&) {
    return initConfig(running, cfg_file);
  };

  cmdline::FlagSet& flags = root->PersistentFlags();
  flags.Switch(show_version, "version", 'v', false, "Print program version");
  flags.Switch(config.Debug, "debug", 'd', false, "Enable debugging");
  flags.Switch(config.Silent, "silent", 's', false, "Disable progress bar and other noise");
  flags.Text(cfg_file, "config", 'c', "", "custom config file");
  flags.Integer(config.Retries, "retries", 'r', 3,
                "How often shall we retry to access our endpoint");
  flags.Text(config.Endpoint, "endpoint", 'p', config::kDefaultEndpoint, "upload api endpoint url")
      .MarkSecretPart(cmdline::UrlPassword);
  flags.Text(config.Apikey, "apikey", 'a', "", "Api key to use").MarkSecret();

  root->AddCommand(UploadCommand(config));
  root->AddCommand(ListCommand(config));
  root->AddCommand(DeleteCommand(config));
  root->AddCommand(DescribeCommand(config));
  root->AddCommand(DownloadCommand(config));
  root->AddCommand(ModifyCommand(config));
  root->AddCommand(FormCommand(config));
  return root;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        config::Config& config,
        std::function<void(const std::vector<cmdline::ArgSpan>&)> on_secrets) {
  std::string cfg_file;
  bool show_version = false;
  // The tree keeps references to the two locals above. Being declared after them, it is destroyed
  // first.
  auto root = RootCommand(config, cfg_file, show_version);
  root->SetOut(out);
  root->SetErr(err);
  root->OnSecretsParsed = std::move(on_secrets);
  Error result;
  try {
    // Errors returned from here are not printed by Run; only the out-of-memory case below writes
    // its own line.
    result = root->Execute(args);
  } catch (const std::bad_alloc&) {
    // A last resort: an answer that fits the body limit may still decode into more records than
    // memory holds. The run ends with an error line, not an abort.
    result = Error("out of memory");
    err << "Error: " << result.message() << "\n";
  }
  out.flush();
  err.flush();
  return result ? 1 : 0;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        config::Config& config) {
  // The null callback means that no positions of secrets are reported.
  return Run(args, out, err, config, nullptr);
}

void BlankArguments(char** argv, int argc, const std::vector<cmdline::ArgSpan>& spans) {
  for (const cmdline::ArgSpan& span : spans) {
    if (span.Index >= static_cast<std::size_t>(argc) || argv[span.Index] == nullptr) continue;
    const std::size_t size = std::strlen(argv[span.Index]);
    // Testing the offset first keeps the subtraction from wrapping. For a 5-byte word with offset
    // 2, a length of 3 fits and leaves the first two bytes; a length of 4 is skipped.
    if (span.Offset > size || span.Length > size - span.Offset) continue;
    std::memset(argv[span.Index] + span.Offset, '\0', span.Length);
  }
}

int Execute(int argc, char** argv) {
  config::Config config;
  std::vector<std::string> args;
  // Starting at 1 makes args[0] the same word as argv[1], which is why `hide` passes argv + 1 and
  // argc - 1.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The words were copied above, so the originals can be wiped: process listings read them.
  auto hide = [argc, argv](const std::vector<cmdline::ArgSpan>& spans) {
    BlankArguments(argv + 1, argc - 1, spans);
  };
  return Run(args, std::cout, std::cerr, config, hide);
}

}  // namespace vantor::commands
