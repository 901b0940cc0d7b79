// Ids offered by bash completion come from the server and are inserted quoted for the shell: a
// hostile id completes to literal text that reaches vantor as one argument and never runs.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/ops_support.h"
#include "support/http_server.h"

namespace vantor::ops_e2e {
namespace {

using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;
using Lines = std::vector<std::string>;
using Ids = std::vector<std::pair<std::string, std::string>>;  // id, description

// Escapes quotes and backslashes and nothing else, which is enough for the ids used here; control
// characters would need more.
std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Turns "a%20b" into "a b". A percent sign with fewer than two characters after it is kept as it
// stands, two that do not start a hex number make std::stoi throw, and a plus sign is left alone.
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Lists `ids`, and answers a describe of any id with that id, so a test can see which word
// vantor was given.
class IdServer {
 public:
  // The handler captures this and reads Ids, so Ids is declared before Server: it exists before
  // the first request can arrive and is destroyed after the server. Fill it before a client
  // starts, as nothing guards it.
  IdServer() : Server([this](const RecordedRequest& r) { return answer(r); }) {}
  vantor::ops_e2e::Ids Ids;
  HttpServer Server;

  // The ids of the describe requests received.
  Lines described() const {
    Lines out;
    for (const auto& r : Server.requests()) {
      // The trailing slash leaves out the listing requests made by completion itself, whose target
      // is exactly /api/uploads.
      if (r.Target.starts_with("/api/uploads/")) {
        out.push_back(percentDecoded(r.Target.substr(std::string_view("/api/uploads/").size())));
      }
    }
    return out;
  }

 private:
  Reply answer(const RecordedRequest& r) {
    std::string list;
    if (r.Target == "/api/uploads") {
      for (const auto& [id, description] : Ids) {
        if (!list.empty()) list += ',';
        list += fmt::format(R"({{"id":{},"description":{}}})", jsonText(id), jsonText(description));
      }
    } else {
      // Cut at the last slash first and decoded afterwards, so an encoded slash inside an id does
      // not split it.
      const std::string id = percentDecoded(r.Target.substr(r.Target.rfind('/') + 1));
      list = fmt::format(R"({{"id":{}}})", jsonText(id));
    }
    return Reply::Json(200, R"({"success":true,"uploads":[)" + list + "]}");
  }
};

// An interactive bash on a pseudo-terminal, with the completion script loaded.
class InteractiveBash {
 public:
  InteractiveBash(const Scratch& scratch, const std::string& endpoint) {
    const std::string bin = std::filesystem::path(VANTOR_BINARY).parent_path().string();
    // This is the shell's whole environment. The directory of the built program comes first in
    // PATH, so a plain "vantor" finds it, and PS1 is the text that WaitFor looks for.
    std::vector<std::string> env = {"HOME=" + scratch.dir().string(),
                                    "PATH=" + bin + ":/usr/bin:/bin",
                                    "TERM=dumb",
                                    "PS1=ready> ",
                                    "INPUTRC=/dev/null",
                                    "TZ=UTC",
                                    "VANTOR_ENDPOINT=" + endpoint,
                                    "VANTOR_RETRIES=0"};
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must not change from here on. All of it
    // is prepared before the fork, leaving the child just chdir, execve and _exit to call.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = scratch.dir().string();
    // The child gets the terminal as its standard streams, and the parent keeps the other end in
    // fd_.
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("--norc"),
                      const_cast<char*>("--noprofile"), const_cast<char*>("-i"), nullptr};
      ::execve("/bin/bash", argv, envp.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(WaitFor("ready> ")) << seen_;
    Type("source <(vantor completion bash)\n");
    // Needs a second prompt, since the first is already consumed. It appears once the completion
    // script has been loaded.
    EXPECT_TRUE(WaitFor("ready> ")) << seen_;
  }
  ~InteractiveBash() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  void Type(std::string_view keys) {
    EXPECT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads the terminal until `text` appears past what earlier waits consumed.
  bool WaitFor(std::string_view text) {
    // One deadline for the whole call, so output that trickles in cannot stretch the wait beyond
    // ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      // Text read by an earlier call may already hold the match, so the buffer is searched before
      // the terminal is polled.
      if (auto at = seen_.find(text, consumed_); at != std::string::npos) {
        // Moves past the match, so the next wait for the same text needs a new occurrence.
        consumed_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // Nothing more can be read, usually because the shell has ended.
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const std::string& Screen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string seen_;
  std::size_t consumed_ = 0;
};

TEST(BashCompletion, HostileIdsAreInsertedAsLiteralText) {
  Scratch scratch;
  const std::string dir = scratch.dir().string();
  // In the prefix case the two ids differ in their last character, so TAB adds what they share,
  // escaped, with no space after it. The single candidate and the repeated id are complete words
  // and get a trailing space. The scratch directory serves all cases, so a marker created in one
  // would show in those after it too.
  struct Case {
    const char* About;
    vantor::ops_e2e::Ids Ids;
    std::string Typed;     // after "vantor describe "
    std::string Inserted;  // what TAB puts on the line
    std::string Argument;  // what vantor is run with
  } cases[] = {
      {"a single candidate with a command after a semicolon",
       {{"x; touch " + dir + "/p #", "evil"}},
       "",
       "x\\;\\ touch\\ " + dir + "/p\\ # ",
       "x; touch " + dir + "/p #"},
      {"the common prefix of several holds a command substitution",
       {{"x$(touch " + dir + "/q)1", "one"}, {"x$(touch " + dir + "/q)2", "two"}},
       "x",
       "\\$\\(touch\\ " + dir + "/q\\)",
       "x$(touch " + dir + "/q)"},
      {"an id sent twice leaves its description out of what is inserted",
       {{"d1", "$(touch " + dir + "/r)"}, {"d1", "$(touch " + dir + "/r)"}},
       "d",
       "1 ",
       "d1"},
      {"the typed word is unquoted before it is completed",
       {{"it's `touch " + dir + "/s`", ""}, {"other", ""}},
       "it\\'s",
       "\\ \\`touch\\ " + dir + "/s\\`",
       "it's `touch " + dir + "/s`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.About);
    IdServer ids;
    ids.Ids = c.Ids;
    InteractiveBash bash(scratch, ids.Server.url() + "/api");
    bash.Type("vantor describe " + c.Typed);
    // The echo of the typed text is consumed before TAB is sent, so the next wait can only match
    // what completion adds.
    ASSERT_TRUE(bash.WaitFor("vantor describe " + c.Typed)) << bash.Screen();
    bash.Type("\t");
    EXPECT_TRUE(bash.WaitFor(c.Inserted)) << bash.Screen();
    // A line of its own keeps the command's output apart from the echo of what was typed.
    bash.Type("\necho done-$((6 * 7))\n");
    // The echoed command reads done-$((6 * 7)), so "done-42" can only be its output. Bash runs the
    // lines in order, so the describe has finished by then.
    EXPECT_TRUE(bash.WaitFor("done-42")) << bash.Screen();
    // One request with the original text shows that the inserted word was read back by the shell
    // as a single, unchanged argument.
    EXPECT_EQ(ids.described(), Lines{c.Argument});
    for (const char* marker : {"p", "q", "r", "s"}) {
      EXPECT_FALSE(std::filesystem::exists(scratch.dir() / marker)) << marker << " was created";
    }
  }
}

// Completes `words` by calling the completion function the way readline does and returns
// COMPREPLY.
Lines complete(const Scratch& scratch, const std::string& endpoint, const Lines& words) {
  // After -c the first argument becomes $0, here the program, and the words follow as $1 onwards.
  // COMP_CWORD=$# thus points at the last word: for {"describe", ""} it is 2, the empty word to
  // complete.
  std::string call = "source <(\"$0\" completion bash) || exit 9\n";
  call += "COMP_WORDS=(\"$0\" \"$@\")\nCOMP_CWORD=$#\nCOMPREPLY=()\n";
  call += "_vantor_complete || exit 8\n";
  // With no candidates printf would still print one empty line, so it is skipped.
  call += "(( ${#COMPREPLY[@]} == 0 )) || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  Lines args = {"--norc", "--noprofile", "-c", call, VANTOR_BINARY};
  args.insert(args.end(), words.begin(), words.end());
  auto options = scratch.Options(args, "/bin/bash");
  options.Environment["VANTOR_ENDPOINT"] = endpoint;
  options.Environment["VANTOR_RETRIES"] = "0";
  auto r = testsupport::RunProcess(options);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  return testsupport::OutputLines(r.Out);
}

TEST(BashCompletion, TwentyThousandCandidates) {
  Scratch scratch;
  IdServer ids;
  for (int i = 0; i < 20000; ++i) {
    // Five digits give the ids equal length, so the numbers sort as text too. Even ids have a
    // description and odd ones have none, which covers both forms of output.
    ids.Ids.emplace_back(fmt::format("id {:05}", i), i % 2 == 0 ? fmt::format("n{}", i) : "");
  }
  const std::string endpoint = ids.Server.url() + "/api";
  const Lines all = complete(scratch, endpoint, {"describe", ""});
  ASSERT_EQ(all.size(), 20000u);
  EXPECT_EQ(all[0], "id\\ 00000  (n0)");
  EXPECT_EQ(all[1], "id\\ 00001");
  EXPECT_EQ(all[19998], "id\\ 19998  (n19998)");
  EXPECT_EQ(all[19999], "id\\ 19999");
  // The escaped space is undone before matching, and ten ids begin with "id 1234": 12340 to 12349.
  EXPECT_EQ(complete(scratch, endpoint, {"describe", "id\\ 1234"}).size(), 10u);
  // A quote left open still completes, and the candidate comes back in backslash form.
  EXPECT_EQ(complete(scratch, endpoint, {"describe", "\"id 12345"}), Lines{"id\\ 12345"});
}

}  // namespace
}  // namespace vantor::ops_e2e
