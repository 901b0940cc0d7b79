// The vantor-devserver program itself: its help, its folder, and a clean stop on a signal.
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "live_server.h"

namespace vantor::devserver_test {
namespace {

namespace fs = std::filesystem;

// The server started as a child with a clean environment; its first line (the address) is read,
// its standard error goes to a file.
class Child {
 public:
  // Returns once the child has printed a full line or closed its output. A child that fails to
  // start leaves the first line empty, which the tests notice through an empty url().
  explicit Child(std::vector<std::string> args, testsupport::EnvironmentChanges env = {}) {
    int out[2];
    // Both pipe ends close by themselves at exec. The copy that dup2 puts on descriptor 1 does not
    // inherit that flag, so the program keeps its standard output.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    err_path_ = (tmp_.path() / "stderr").string();
    std::vector<std::string> env_text = testsupport::ChildEnvironment(env);
    args.insert(args.begin(), VANTOR_DEVSERVER_BINARY);
    // Everything the child needs is made before the fork: it only calls async-signal-safe
    // functions.
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change until the child has
    // called execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // From here to execve this is the child. If execve fails, _exit ends it with 127 without
      // running the test process's exit handlers or flushing its copied buffers.
      int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end by now. Otherwise a child that died early would
    // leave this read waiting forever instead of giving end of file.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
    ::close(out[0]);
  }
  ~Child() {
    // A status of -1 means the child has not been reaped. Once it has been, its pid may belong to
    // another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const std::string& firstLine() const { return first_line_; }
  // "http://127.0.0.1:PORT/api/v1" from the first line.
  std::string url() const {
    // Without a space after the address, find gives npos and the length is still larger than what
    // is left, so substr takes the rest of the line.
    size_t at = first_line_.find("http://");
    return at == std::string::npos ? "" : first_line_.substr(at, first_line_.find(' ', at) - at);
  }
  // Sends the signal and gives the exit status (-1 unless the child exited by itself in time).
  int StopWith(int signal) {
    ::kill(pid_, signal);
    // Polls for about five seconds, 500 rounds of 10 ms, so a child that ignores the signal cannot
    // hang the test.
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child killed by a signal gives 128 plus its number, 143 for SIGTERM, so a test that
        // expects 0 tells a handled signal from a fatal one.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // status_ is still -1 here, which leaves the destructor to kill and reap the child.
    return -1;
  }
  // Complete only after the child has ended, so the tests read it after StopWith. A file that
  // cannot be opened gives an empty text.
  std::string err() const {
    std::string text;
    if (FILE* f = std::fopen(err_path_.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

 private:
  // Members are destroyed after the destructor's body, so the child is gone before the folder with
  // its error output is removed.
  testsupport::TempDir tmp_{"vantor-devproc"};
  std::string err_path_;
  std::string first_line_;
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST(DevserverProgram, HelpSaysWhatItIs) {
  testsupport::ProcessOptions options;
  options.Program = VANTOR_DEVSERVER_BINARY;
  options.Args = {"--help"};
  auto r = testsupport::RunProcess(options);
  EXPECT_EQ(r.Status, 0);
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(r.Out.rfind("vantor-devserver: a small upload server on this machine", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("--listen ADDR:PORT"), std::string::npos);

  for (auto [args, message] :
       {std::pair{std::vector<std::string>{"--port", "1"}, "Error: unknown flag: --port\n"},
        std::pair{std::vector<std::string>{"--listen", "127.0.0.1"},
                  "Error: invalid --listen: 127.0.0.1\n"},
        std::pair{std::vector<std::string>{"--listen=0.0.0.0:0"},
                  "Error: \"0.0.0.0\" is not a loopback address: this server is only for this "
                  "machine\n"}}) {
    options.Args = args;
    auto bad = testsupport::RunProcess(options);
    EXPECT_EQ(bad.Status, 1) << args[0];
    // Compares the first line of the error output only. With no newline at all, npos + 1 wraps to
    // 0 and the empty result fails the check.
    EXPECT_EQ(bad.Err.substr(0, bad.Err.find('\n') + 1), message);
  }
}

TEST(DevserverProgram, StopsCleanlyOnEveryTerminatingSignalAndRemovesItsOwnFolder) {
  // On Linux SIGIO and SIGPOLL share one number, and the second name is the one expected in the
  // log. For the real-time signal only the start of its name is checked.
  for (auto [signal, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"},
        std::pair{SIGQUIT, "SIGQUIT"}, std::pair{SIGUSR1, "SIGUSR1"}, std::pair{SIGUSR2, "SIGUSR2"},
        std::pair{SIGALRM, "SIGALRM"}, std::pair{SIGVTALRM, "SIGVTALRM"},
        std::pair{SIGPROF, "SIGPROF"}, std::pair{SIGXCPU, "SIGXCPU"}, std::pair{SIGPWR, "SIGPWR"},
        std::pair{SIGSTKFLT, "SIGSTKFLT"}, std::pair{SIGIO, "SIGPOLL"},
        std::pair{SIGRTMIN + 3, "SIGRT"}}) {
    SCOPED_TRACE(name);
    testsupport::TempDir tmp("vantor-devtmp");
    // No --dir is given, so the child makes its folder under TMPDIR. Pointing that at an empty
    // folder lets the test find it as the single entry.
    Child child({"--listen", "127.0.0.1:0"}, {{"TMPDIR", tmp.path().string()}});
    ASSERT_NE(child.url(), "") << child.firstLine();
    std::vector<fs::path> made;
    for (const auto& e : fs::directory_iterator(tmp.path())) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u);  // its own folder, named in the first line
    EXPECT_NE(child.firstLine().find(made[0].string()), std::string::npos);

    // Two of the signals also get a real request first, which shows that the server answers and
    // that the request's log line survives the stop.
    if (signal == SIGTERM || signal == SIGHUP) {
      auto listed = testsupport::RunVantor({"list"}, {{"VANTOR_ENDPOINT", child.url()}});
      EXPECT_EQ(listed.Status, 0) << listed.Err;
    }
    EXPECT_EQ(child.StopWith(signal), 0);
    EXPECT_FALSE(fs::exists(made[0]));
    std::string err = child.err();
    if (signal == SIGTERM || signal == SIGHUP) {
      EXPECT_NE(err.find("\"GET /api/v1/uploads\" 200"), std::string::npos) << err;
    }
    EXPECT_NE(err.find(std::string("stopping on ") + name), std::string::npos) << err;
  }
}

TEST(DevserverProgram, StopsAtOnceInTheMiddleOfAnUploadAndAStartClearsWhatAKillLeft) {
  testsupport::TempDir dir("vantor-devbusy");
  {
    Child child({"--listen", "127.0.0.1:0", "--dir", dir.path().string()});
    ASSERT_NE(child.url(), "");
    // stoi stops at the slash after the port, so ":8080/api/v1" would give 8080.
    int port = std::stoi(child.url().substr(child.url().rfind(':') + 1));
    // An upload whose body is still on its way.
    RawConnection upload(port);
    // The header promises 100000000 bytes and only a little over 100000 are sent, so the server is
    // still waiting for the rest when it is told to stop.
    ASSERT_TRUE(upload.Send(
        "POST /api/v1/uploads HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 100000000\r\n\r\n--b\r\nContent-Disposition: form-data; "
        "name=\"upload[]\"; filename=\"big\"\r\n\r\n" +
        std::string(100000, 'x')));
    bool incoming = false;
    // Waits up to about two seconds for the server to open its temporary file. Stopping before
    // that would leave nothing to clean up and prove nothing.
    for (int i = 0; i < 200 && !incoming; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const auto& e : fs::directory_iterator(dir.path())) {
        incoming = incoming || e.path().filename().string().starts_with(".incoming-");
      }
    }
    ASSERT_TRUE(incoming);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(child.StopWith(SIGTERM), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  // What a server killed in the middle of an upload leaves is gone when the next one starts.
  std::ofstream(dir.path() / ".incoming-Zq81xA") << "half an upload";
  // The constructor returns after the address line, so the check below requires the leftover to be
  // gone by the time the server announces itself.
  Child child({"--listen", "127.0.0.1:0", "--dir", dir.path().string()});
  ASSERT_NE(child.url(), "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(child.StopWith(SIGTERM), 0);
}

TEST(DevserverProgram, AnEmptyKeyIsRefused) {
  testsupport::ProcessOptions options;
  options.Program = VANTOR_DEVSERVER_BINARY;
  // A server that accepted the empty key would keep running, and the timeout bounds that wait.
  options.Timeout = std::chrono::seconds(5);
  // The empty key arrives as a separate argument, after an equals sign and through the
  // environment. The last case shows that a variable set to nothing is not treated as unset.
  for (auto [args, env] :
       {std::pair{std::vector<std::string>{"--listen", "127.0.0.1:0", "--apikey", ""},
                  testsupport::EnvironmentChanges{}},
        std::pair{std::vector<std::string>{"--listen", "127.0.0.1:0", "--apikey="},
                  testsupport::EnvironmentChanges{}},
        std::pair{std::vector<std::string>{"--listen", "127.0.0.1:0"},
                  testsupport::EnvironmentChanges{{"VANTOR_DEVSERVER_APIKEY", ""}}}}) {
    options.Args = args;
    options.Environment = env;
    auto r = testsupport::RunProcess(options);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(r.Err,
              "Error: the API key is empty: give a key, or no --apikey and no "
              "VANTOR_DEVSERVER_APIKEY for a server that asks for none\n"
              "Run vantor-devserver --help for the flags.\n");
  }
}

TEST(DevserverProgram, AGivenFolderIsKeptAndTheKeyMayComeFromTheEnvironment) {
  testsupport::TempDir dir("vantor-devdir");
  Child child({"--listen", "127.0.0.1:0", "--dir", dir.path().string()},
              {{"VANTOR_DEVSERVER_APIKEY", "k"}});
  ASSERT_NE(child.url(), "");
  // The same request without the key must fail, otherwise the success below would not show that
  // the key from the environment is in force.
  EXPECT_EQ(testsupport::RunVantor({"list"}, {{"VANTOR_ENDPOINT", child.url()}}).Status, 1);
  auto listed =
      testsupport::RunVantor({"list"}, {{"VANTOR_ENDPOINT", child.url()}, {"VANTOR_APIKEY", "k"}});
  EXPECT_EQ(listed.Status, 0) << listed.Err;
  EXPECT_EQ(child.StopWith(SIGTERM), 0);
  // Unlike the folder the server makes for itself, one named with --dir outlives it.
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

}  // namespace
}  // namespace vantor::devserver_test
