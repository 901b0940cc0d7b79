// vantor: command-line client of an upload server.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands/root.h"

// libcurl's RTMP support loads GnuTLS, whose constructor sets itself up at load time: its
// settings, its random generator, the PKCS #11 modules, some 800 kB of pages. vantor speaks only
// HTTP and HTTPS (libcurl's TLS here is OpenSSL) and never touches GnuTLS, so it skips that
// setup through the hook GnuTLS gives programs for this (the linker exports it). An explicit
// gnutls_global_init still sets the library up in full. GnuTLS looks the hook up by this very
// name, so it keeps the library's spelling.
// NOLINTNEXTLINE(readability-identifier-naming,bugprone-reserved-identifier)
extern "C" int _gnutls_global_init_skip() { return 1; }

int main(int argc, char** argv) {
  const int status = vantor::commands::Execute(argc, argv);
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
