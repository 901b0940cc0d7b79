// vantor-devserver: the command line around DevServer (flags, the folder, signals).
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server.h"

namespace {

constexpr std::string_view kHelp =
    R"(vantor-devserver: a small upload server on this machine, for trying vantor and for tests.

It answers vantor's API under /api/v1 on a loopback address: uploads (several files in one
upload become a zip archive), listings with the apicontext and query filters, describe, modify,
delete and download, and upload forms. "asap" uploads go away after their first download, and
records expire after their duration. Files and records are kept in one folder (a record as
<id>.json), so a server started again on the same --dir finds them again. It logs one line per
request on standard error and stops on Ctrl-C (SIGINT) or SIGTERM.
It is not a server for real use: no TLS, no limits, one request per connection.

Usage:
  vantor-devserver [flags]

Flags:
      --listen ADDR:PORT   loopback address and port to listen on (default 127.0.0.1:8080;
                           port 0 picks a free one; IPv6 as [::1]:PORT)
      --dir DIR            folder for the uploaded files (default: a fresh temporary folder,
                           removed at exit)
      --apikey KEY         ask every request for this key as a bearer token (default: none);
                           VANTOR_DEVSERVER_APIKEY in the environment does the same without
                           showing the key in the process list
  -h, --help               show this help

With the defaults, vantor's default endpoint http://localhost:8080/api/v1 reaches it.
)";

struct Flags {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string dir;
  std::string apikey;
  bool help = false;
};

bool parseListen(std::string_view text, Flags& flags) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  flags.host = host;
  flags.port = value;
  return true;
}

// Returns an error text, or empty on success. A key given on the command line is blanked in
// argv once read, so it shows in the process list only for a moment.
std::string parseFlags(int argc, char** argv, Flags& flags) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string_view> value;
    size_t eq = arg.find('=');
    if (arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name == "-h" || name == "--help") {
      flags.help = true;
      continue;
    }
    if (name != "--listen" && name != "--dir" && name != "--apikey") {
      return fmt::format("unknown flag: {}", arg);
    }
    char* storage = nullptr;
    if (!value) {
      if (i + 1 >= argc) return fmt::format("flag needs an argument: {}", name);
      storage = argv[++i];
      value = storage;
    }
    if (name == "--listen") {
      if (!parseListen(*value, flags)) return fmt::format("invalid --listen: {}", *value);
    } else if (name == "--dir") {
      if (value->empty()) return "invalid --dir: empty";
      flags.dir = *value;
    } else {
      flags.apikey = *value;
      char* raw = storage != nullptr ? storage : argv[i] + (eq + 1);
      std::memset(raw, 'x', std::strlen(raw));
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  if (const char* key = std::getenv("VANTOR_DEVSERVER_APIKEY"); key != nullptr) flags.apikey = key;
  if (std::string err = parseFlags(argc, argv, flags); !err.empty()) {
    std::cerr << "Error: " << err << "\nRun vantor-devserver --help for the flags.\n";
    return 1;
  }
  if (flags.help) {
    std::cout << kHelp;
    return 0;
  }

  // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread
  // (the server's workers too) inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  bool ownDir = flags.dir.empty();
  if (ownDir) {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "vantor-devserver-XXXXXX");
    if (ec || ::mkdtemp(tmpl.data()) == nullptr) {
      std::cerr << "Error: cannot make a temporary folder: " << std::strerror(errno) << "\n";
      return 1;
    }
    flags.dir = tmpl;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(flags.dir, ec);
    if (!std::filesystem::is_directory(flags.dir, ec)) {
      std::cerr << "Error: " << flags.dir << " is not a folder\n";
      return 1;
    }
  }
  auto cleanup = [&] {
    if (ownDir) {
      std::error_code ec;
      std::filesystem::remove_all(flags.dir, ec);
    }
  };

  std::mutex logMutex;
  vantor::devserver::ServerOptions options;
  options.host = flags.host;
  options.port = flags.port;
  options.dir = flags.dir;
  options.apikey = flags.apikey;
  options.log = [&logMutex](std::string_view line) {
    std::lock_guard lock(logMutex);
    std::cerr << line << std::endl;
  };
  vantor::devserver::DevServer server(options);
  auto port = server.Bind();
  if (!port) {
    std::cerr << "Error: " << port.error().message() << "\n";
    cleanup();
    return 1;
  }
  std::cout << "vantor-devserver listening on " << server.BaseUrl() << " (files in " << flags.dir
            << ")" << std::endl;

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (sig != 0) {
      std::lock_guard lock(logMutex);
      std::cerr << "stopping on " << (sig == SIGINT ? "SIGINT" : "SIGTERM") << std::endl;
    }
    server.Stop();
  });
  server.Serve();
  // Serve also returns when listening fails; wake the stopper so it can be joined.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  cleanup();
  return 0;
}
