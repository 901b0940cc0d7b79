/*
 * Builds the version sentence; VERSION must be initialised before Getversion runs.
 */
#include "config/config.h"

namespace vantor::config {

const std::string VERSION = VANTOR_VERSION_TEXT;

std::string Getversion() { return "This is vantor version " + VERSION; }

}  // namespace vantor::config
