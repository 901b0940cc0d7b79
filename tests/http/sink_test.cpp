// The temporary-file sink: private while written, the usual mode once committed, and gone on
// every other way out, a fatal signal included.
#include "http/sink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace vantor::http {
namespace {

namespace fs = std::filesystem;

// Tests get a fresh directory and a known umask, so they can judge the sink purely by what the
// directory holds: the names in it, their bytes and their modes. A sink goes through Begin, Write,
// End and Commit, and an error converts to true, which is why success is written as ASSERT_FALSE.
class TempFile : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the old value is kept and put back; otherwise later
  // tests would create files with 027 in force.
  void SetUp() override { saved_mask_ = ::umask(027); }
  void TearDown() override { ::umask(saved_mask_); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static mode_t Mode(const fs::path& path) {
    // lstat looks at the entry itself, so a symbolic link would not be mistaken for its target.
    // The mask 07777 drops the file type bits and keeps the permissions.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  testsupport::TempDir temp_{"vantor-sink"};
  // Initialised from temp_, so it has to be declared after it.
  fs::path dir_ = temp_.path();
  mode_t saved_mask_ = 022;
};

TEST_F(TempFile, NamelessWhileWrittenThenLinkedIntoPlace) {
  std::ofstream(dir_ / "r.txt") << "an older file of that name";
  // The first pass creates a new name, the second replaces the older r.txt. As new.txt stays from
  // the first pass, the directory holds one name while writing in the first pass and two in the
  // second.
  for (const std::string target : {"new.txt", "r.txt"}) {
    SCOPED_TRACE(target);
    TempFileSink sink(dir_.string(), "id");
    ASSERT_FALSE(sink.Begin());
    EXPECT_EQ(sink.path(), "") << "no name at all while written";
    ASSERT_FALSE(sink.Write("hello "));
    ASSERT_FALSE(sink.Write("world"));
    EXPECT_EQ(sink.Written(), 11);
    EXPECT_EQ(Names().size(), target == "new.txt" ? 1u : 2u) << "nothing new in the directory";
    ASSERT_FALSE(sink.End());
    ASSERT_FALSE(sink.Commit(target));
    EXPECT_EQ(Read(dir_ / target), "hello world");
    EXPECT_EQ(Mode(dir_ / target), 0640u) << "0666 less the umask 027";
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"new.txt", "r.txt"})) << "replaced, no litter";
}

TEST_F(TempFile, PrivateWhileWrittenThenRenamedWithTheUsualMode) {
  std::ofstream(dir_ / "r.txt") << "an older file of that name";
  // The third argument false asks for a named temporary file, the way taken where nameless ones
  // cannot be made.
  TempFileSink sink(dir_.string(), "id", false);
  ASSERT_FALSE(sink.Begin());
  // Taken before the commit, because path() is empty afterwards.
  const fs::path temp = sink.path();
  EXPECT_EQ(temp.parent_path(), dir_);
  EXPECT_TRUE(temp.filename().string().starts_with(".")) << temp;
  // The file has 0600 while written; the commit widens it to 0666 & ~027 = 0640.
  EXPECT_EQ(Mode(temp), 0600u);
  ASSERT_FALSE(sink.Write("hello "));
  ASSERT_FALSE(sink.Write("world"));
  ASSERT_FALSE(sink.End());
  ASSERT_FALSE(sink.Commit("r.txt"));
  EXPECT_EQ(sink.path(), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"r.txt"});
  EXPECT_EQ(Read(dir_ / "r.txt"), "hello world");
  EXPECT_EQ(Mode(dir_ / "r.txt"), 0640u) << "0666 less the umask 027";
}

TEST_F(TempFile, EveryOtherWayOutRemovesTheFile) {
  std::ofstream(dir_ / "id") << "mine";  // a file named like the download: never touched
  fs::create_directory(dir_ / "sub");
  struct Case {
    const char* Name;
    // An empty string is different from nullopt: it is a commit that is tried and must fail.
    std::optional<std::string> CommitTo;  // nullopt: the sink is just dropped
    std::string Error;
  };
  // The 300 characters exceed the 255 bytes Linux file systems usually allow for a name.
  const std::vector<Case> cases = {
      {"dropped without a commit", std::nullopt, ""},
      {"the target is a directory", "sub", "is a directory"},
      {"the target is empty", "", "no such file or directory"},
      {"the target is too long", std::string(300, 'x'), "file name too long"},
  };
  for (const bool anonymous : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (anonymous ? ", nameless" : ", named"));
      {
        TempFileSink sink(dir_.string(), "id", anonymous);
        ASSERT_FALSE(sink.Begin());
        ASSERT_FALSE(sink.Write("partial"));
        if (c.CommitTo) {
          // A failed commit leaves the sink holding its file; the removal comes from the
          // destructor at the end of the block, so the directory is checked after it.
          const Error err = sink.Commit(*c.CommitTo);
          EXPECT_EQ(err.message(), c.Error);
          EXPECT_TRUE(sink.holding()) << "the owner decides when to abandon";
        }
      }
      // All cases share one directory, so a leftover of one would also show up in the next.
      EXPECT_EQ(Names(), (std::vector<std::string>{"id", "sub"}));
      EXPECT_EQ(Read(dir_ / "id"), "mine");
    }
  }
}

TEST_F(TempFile, ALaterBeginStartsInANewEmptyFile) {
  TempFileSink sink(dir_.string(), "id", false);
  ASSERT_FALSE(sink.Begin());
  ASSERT_FALSE(sink.Write("first attempt, cut short"));
  // The second Begin must remove this file and choose another name, since the old path may not
  // exist afterwards.
  const std::string first = sink.path();
  ASSERT_FALSE(sink.Begin());
  ASSERT_FALSE(sink.Write("second"));
  ASSERT_FALSE(sink.End());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(Read(sink.path()), "second");
  EXPECT_EQ(Names().size(), 1u);
}

TEST_F(TempFile, ErrorsNameTheDownloadNotTheTemporaryFile) {
  // The constructor accepts a directory that does not exist; the failure appears at Begin, under
  // the id "a1" and without the path.
  TempFileSink missing((dir_ / "gone").string(), "a1");
  EXPECT_EQ(missing.Begin().message(), "open a1: no such file or directory");
  EXPECT_EQ(missing.Commit("x").message(), "no such file or directory");
}

TEST_F(TempFile, GoesOnOnlyWithTheBytesItHolds) {
  TempFileSink sink(dir_.string(), "id", false);
  // Before Begin there is no file to go on with, so even offset 0 is refused.
  EXPECT_EQ(sink.Continue(0).message(), "write id: the body cannot go on at byte 0, 0 are kept");
  ASSERT_FALSE(sink.Begin());
  ASSERT_FALSE(sink.Write("01234"));
  // Five bytes are held, so 3 is refused and 5 accepted. The refusal does no harm: the next
  // Continue still works and the two halves make ten bytes.
  EXPECT_TRUE(sink.Continue(3));
  ASSERT_FALSE(sink.Continue(5));
  ASSERT_FALSE(sink.Write("56789"));
  ASSERT_FALSE(sink.End());
  EXPECT_EQ(Read(sink.path()), "0123456789");
}

// A named file (where nameless ones cannot be made) is removed by every signal that ends the
// process and can be caught, and the process still dies of it.
TEST_F(TempFile, AFatalSignalRemovesTheFileAndStillEndsTheProcess) {
  // SIGKILL and SIGSTOP are absent because no process can catch them.
  for (const int number :
       {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,    SIGFPE,
        SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGSTKFLT, SIGXCPU,
        SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(number));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Signals such as SIGQUIT and SIGSEGV would otherwise dump core.
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      // From the default action, whatever earlier tests of this process left set (an ignored
      // SIGPIPE stays ignored, rightly, and would not end the child).
      ::signal(number, SIG_DFL);
      TempFileSink sink(dir_.string(), "id", false);
      // _exit runs no destructors, so the file can only vanish through the signal handling. Status
      // 3 means the setup failed, 4 that the child outlived the signal.
      if (sink.Begin() || sink.Write("partial")) ::_exit(3);
      ::raise(number);
      ::_exit(4);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Dying of the signal itself is required; a handler that cleaned up and called exit would fail
    // here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_TRUE(Names().empty());
  }
}

TEST_F(TempFile, HandlersAreRestoredAfterTheDownload) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  {
    // A named sink is used because it is the kind that needs handlers while its file exists.
    TempFileSink sink(dir_.string(), "id", false);
    ASSERT_FALSE(sink.Begin());
    struct sigaction during {};
    ::sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
    ASSERT_FALSE(sink.End());
    ASSERT_FALSE(sink.Commit("done"));
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(Memory, EveryBeginStartsEmpty) {
  MemorySink sink;
  ASSERT_FALSE(sink.Begin());
  ASSERT_FALSE(sink.Write("abc"));
  // The second Begin drops "abc", as a retry must not append to the body of a broken attempt.
  ASSERT_FALSE(sink.Begin());
  ASSERT_FALSE(sink.Write("de"));
  ASSERT_FALSE(sink.End());
  EXPECT_EQ(sink.bytes(), "de");
}

}  // namespace
}  // namespace vantor::http
