// Real peers for the end-to-end tests: a throwaway certificate authority made with openssl, nginx
// and tinyproxy started from a scratch directory (each bounded by `timeout`, so they stop by
// themselves), and runs of the built binary inside a private mount namespace in which the
// system's CA directory or /etc/hosts is replaced by a bind mount. The system's own files are
// never touched: the mounts exist only in the namespace, which ends with the child.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

extern char** environ;

namespace vantor::peers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// A loopback port that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool Accepting(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary directory that files are written into.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("vantor-peers") {}
  void Write(const std::string& name, const std::string& content) const {
    fs::create_directories((path() / name).parent_path());
    std::ofstream(path() / name, std::ios::binary) << content;
  }
};

// A peer program running in the background, its output in a log file; killed at destruction and
// in any case by `timeout` after its lifetime.
class Daemon {
 public:
  Daemon(std::vector<std::string> args, const fs::path& log, std::chrono::seconds lifetime = 180s) {
    std::vector<std::string> all{"/usr/bin/timeout", "-s", "TERM",
                                 std::to_string(lifetime.count())};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Waits until the port accepts connections, as long as the daemon runs.
  bool AwaitPort(int port, std::chrono::milliseconds limit = 10s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (Accepting(port)) return true;
      if (!running()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// Runs openssl with `args` in `dir`; the failure text, empty on success.
inline std::string OpenSsl(const fs::path& dir, std::vector<std::string> args) {
  testsupport::ProcessOptions options;
  options.Program = "/usr/bin/openssl";
  options.Args = std::move(args);
  options.WorkingDirectory = dir.string();
  const auto r = testsupport::RunProcess(options);
  return r.Status == 0 ? "" : "openssl failed: " + r.Err;
}

// A certificate authority for one test run, and leaf certificates signed by it.
class ThrowawayCa {
 public:
  explicit ThrowawayCa(const fs::path& dir) : dir_(dir) {
    error_ = OpenSsl(
        dir_, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
               "-keyout", "ca.key", "-out", "ca.crt", "-days", "1", "-subj",
               "/CN=vantor throwaway test CA", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }
  const std::string& error() const { return error_; }
  fs::path cert() const { return dir_ / "ca.crt"; }

  // Makes `name`.crt and `name`.key for the subject alternative names `san`
  // ("IP:127.0.0.1,DNS:localhost"); the failure text, empty on success.
  std::string Leaf(const std::string& name, const std::string& san) const {
    std::ofstream(dir_ / (name + ".ext"))
        << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" << san << "\n";
    if (auto err = OpenSsl(
            dir_, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name});
        !err.empty())
      return err;
    return OpenSsl(
        dir_, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
               "-CAcreateserial", "-days", "1", "-out", name + ".crt", "-extfile", name + ".ext"});
  }

  // A directory to mount over /etc/ssl/certs: the bundle and the hashed name of this CA only.
  std::string MakeStore(const fs::path& store) const {
    fs::create_directories(store);
    fs::copy_file(cert(), store / "ca-certificates.crt", fs::copy_options::overwrite_existing);
    testsupport::ProcessOptions options;
    options.Program = "/usr/bin/openssl";
    options.Args = {"x509", "-noout", "-hash", "-in", cert().string()};
    const auto r = testsupport::RunProcess(options);
    if (r.Status != 0 || r.Out.size() < 9) return "openssl -hash failed: " + r.Err;
    fs::copy_file(cert(), store / (r.Out.substr(0, 8) + ".0"),
                  fs::copy_options::overwrite_existing);
    return "";
  }

 private:
  fs::path dir_;
  std::string error_;
};

// The shell script run by unshare: bind-mounts $1 over $2, then runs the rest.
inline constexpr const char* kMountThenRun =
    "mount --bind \"$1\" \"$2\" || exit 125; shift 2; exec \"$@\"";

// Options that run `command` in a private mount namespace in which `source` is mounted over
// `target` (a file over a file, or a directory over a directory).
inline testsupport::ProcessOptions InNamespace(const fs::path& source, const std::string& target,
                                               std::vector<std::string> command) {
  testsupport::ProcessOptions options;
  options.Program = "/usr/bin/unshare";
  options.Args = {"--mount", "--propagation", "private", "/bin/sh", "-c", kMountThenRun,
                  "sh",      source.string(), target};
  // Without root, a user namespace in which the caller is root gives the right to mount.
  if (::geteuid() != 0) options.Args.insert(options.Args.begin(), "--map-root-user");
  options.Args.insert(options.Args.end(), command.begin(), command.end());
  options.Environment["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  return options;
}

// Why private mount namespaces cannot be used here, or empty when they can.
inline std::string NamespaceUnavailable() {
  if (!Executable("/usr/bin/unshare")) return "unshare is not installed";
  TempDir dir;
  dir.Write("probe", "probe\n");
  dir.Write("target", "");
  auto options = InNamespace(dir.path() / "probe", (dir.path() / "target").string(),
                             {"/bin/cat", (dir.path() / "target").string()});
  const auto r = testsupport::RunProcess(options);
  if (r.Status != 0 || r.Out != "probe\n")
    return "no private mount namespace with bind mounts here (needs root or a user namespace): " +
           r.Err;
  return "";
}

}  // namespace vantor::peers
