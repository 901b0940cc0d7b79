// vantor-devserver: the command line around DevServer (flags, the folder, signals).
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/environment.h"
#include "server.h"

namespace {

constexpr std::string_view kHelp =
    R"(vantor-devserver: a small upload server on this machine, for trying vantor and for tests.

It answers vantor's API under /api/v1 on a loopback address: uploads (several files in one
upload become a zip archive), listings with the apicontext and query filters, describe, modify,
delete and download, and upload forms. "asap" uploads go away after their first download, and
records expire after their duration. Files and records are kept in one folder (a record as
<id>.json), so a server started again on the same --dir finds them again. It logs one line per
request on standard error and stops on Ctrl-C (SIGINT), SIGTERM, SIGHUP or any other signal
that would end it, within a second, removing what it had not finished.
It is a companion on one machine, not a server for real use: no TLS, one request per
connection, a request's head must arrive within 5 seconds, bodies other than uploads are at most
64 KiB, and it never writes through or serves a link planted in its folder. One server at a time
uses a folder, and a start removes what a killed one left there.

Usage:
  vantor-devserver [flags]

Flags:
      --listen ADDR:PORT   loopback address and port to listen on (default 127.0.0.1:8080;
                           port 0 picks a free one; IPv6 as [::1]:PORT); a name must resolve
                           to loopback addresses only
      --dir DIR            folder for the uploaded files (default: a fresh temporary folder,
                           removed at exit)
      --apikey KEY         ask every request for this key as a bearer token (default: none;
                           an empty key is refused); VANTOR_DEVSERVER_APIKEY in the environment
                           does the same without showing the key in the process list
  -h, --help               show this help

With the defaults, vantor's default endpoint http://localhost:8080/api/v1 reaches it.
)";

struct Flags {
  std::string Host = "127.0.0.1";
  int Port = 8080;
  std::string Dir;
  std::optional<std::string> Apikey;  // none: no key is asked for
  bool Help = false;
};

// The signals that end a process unless it handles them (but SIGPIPE, which is ignored, and
// those that report a fault of the program itself).
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT, SIGIO}) {
    sigaddset(&set, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

std::string signalName(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return fmt::format("SIGRTMIN+{}", sig - SIGRTMIN);
  const char* name = ::sigabbrev_np(sig);
  return name != nullptr ? fmt::format("SIG{}", name) : fmt::format("signal {}", sig);
}

// How long a stop waits for the requests under way before it leaves them.
constexpr auto kStopGrace = std::chrono::milliseconds(700);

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
  flags.Host = host;
  flags.Port = value;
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
      flags.Help = true;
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
      flags.Dir = *value;
    } else {
      flags.Apikey = std::string(*value);
      char* raw = storage != nullptr ? storage : argv[i] + (eq + 1);
      std::memset(raw, 'x', std::strlen(raw));
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  if (const auto key = vantor::base::LookupEnv("VANTOR_DEVSERVER_APIKEY")) {
    flags.Apikey = std::string(*key);
  }
  std::string err = parseFlags(argc, argv, flags);
  if (err.empty() && flags.Apikey && flags.Apikey->empty()) {
    // Most often a variable that was not set ("--apikey $KEY"): running open would be a surprise.
    err =
        "the API key is empty: give a key, or no --apikey and no VANTOR_DEVSERVER_APIKEY for a "
        "server that asks for none";
  }
  if (!err.empty()) {
    std::cerr << "Error: " << err << "\nRun vantor-devserver --help for the flags.\n";
    return 1;
  }
  if (flags.Help) {
    std::cout << kHelp;
    return 0;
  }

  // The signals that would end the program are taken by one thread that stops the server;
  // every other thread (the server's workers too) inherits the blocked mask.
  const sigset_t stopping = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  signal(SIGPIPE, SIG_IGN);

  bool own_dir = flags.Dir.empty();
  if (own_dir) {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "vantor-devserver-XXXXXX");
    if (ec || ::mkdtemp(tmpl.data()) == nullptr) {
      std::cerr << "Error: cannot make a temporary folder: " << std::strerror(errno) << "\n";
      return 1;
    }
    flags.Dir = tmpl;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(flags.Dir, ec);
    if (!std::filesystem::is_directory(flags.Dir, ec)) {
      std::cerr << "Error: " << flags.Dir << " is not a folder\n";
      return 1;
    }
  }
  std::mutex cleanup_mutex;
  bool cleaned = false;
  auto cleanup = [&] {
    std::lock_guard lock(cleanup_mutex);
    if (cleaned) return;
    cleaned = true;
    if (own_dir) {
      std::error_code ec;
      std::filesystem::remove_all(flags.Dir, ec);
    }
  };

  std::mutex log_mutex;
  vantor::devserver::ServerOptions options;
  options.Host = flags.Host;
  options.Port = flags.Port;
  options.Dir = flags.Dir;
  options.Apikey = flags.Apikey.value_or("");
  options.Log = [&log_mutex](std::string_view line) {
    std::lock_guard lock(log_mutex);
    std::cerr << line << std::endl;
  };
  vantor::devserver::DevServer server(options);
  auto port = server.Bind();
  if (!port) {
    std::cerr << "Error: " << port.error().message() << "\n";
    cleanup();
    return 1;
  }
  std::cout << "vantor-devserver listening on " << server.BaseUrl() << " (files in " << flags.Dir
            << ")" << std::endl;

  std::mutex served_mutex;
  std::condition_variable served_changed;
  bool served = false;
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopping, &sig);
    {
      std::unique_lock lock(served_mutex);
      if (served) return;  // woken by the main thread: Serve has returned by itself
    }
    {
      std::lock_guard lock(log_mutex);
      std::cerr << "stopping on " << signalName(sig) << std::endl;
    }
    server.Stop();
    // Waits end at once on a stop, but a request may be busy otherwise (packing a large
    // archive): it is not waited for long. What it leaves is removed and the program ends.
    std::unique_lock lock(served_mutex);
    if (served_changed.wait_for(lock, kStopGrace, [&] { return served; })) return;
    lock.unlock();
    server.RemoveTemporaries();
    cleanup();
    std::_Exit(0);
  });
  server.Serve();
  {
    std::lock_guard lock(served_mutex);
    served = true;
  }
  served_changed.notify_all();
  // Serve also returns when listening fails; wake the stopper so it can be joined.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  cleanup();
  return 0;
}
