// The INI configuration decoder, through Decode as the reader calls it.
#include "cfg_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vantor::fuzz::FuzzDecoder("ini", data, size);
}
