// vantor: command-line client of an upload server.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cmd/root.h"

int main(int argc, char** argv) {
  const int status = vantor::cmd::Execute(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
  return status;  // the leak check runs at exit
#else
  // Everything the run owns is closed by now. Skipping the libraries' teardown at exit (OpenSSL
  // alone touches some 400 kB of pages freeing what the process gives back anyway) keeps the
  // peak resident memory of a run down.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}
