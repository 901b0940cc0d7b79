#include "cmd/layering.h"

namespace vantor::cmd {

// Temporary until the configuration reader lands: nothing is layered yet.
Error initConfig(vantor::cli::Command&, const std::string&) { return Error(); }

}  // namespace vantor::cmd
