#include "cfg/config.h"

namespace vantor::cfg {

// Built at program start, so no earlier static initializer may call Getversion.
const std::string VERSION = VANTOR_VERSION_TEXT;

std::string Getversion() { return "This is vantor version " + VERSION; }

}  // namespace vantor::cfg
