#include "views/progress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantor::views {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const std::string kBlock = "\u2588";

std::string Blocks(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kBlock;
  return out;
}

std::string Blank(int columns) { return "\r" + std::string(columns, ' ') + "\r"; }

// A bar on a fake clock and terminal, drawing into a string.
struct Rig {
  std::chrono::steady_clock::time_point Now{};
  int Columns = 40;
  std::ostringstream Err;

  ProgressSeams Seams() {
    return ProgressSeams{[this] { return Now; }, [this] { return Columns; }, &Err};
  }
  // What was written since the last call.
  std::string Take() {
    std::string text = Err.str();
    Err.str("");
    return text;
  }
};

TEST(ProgressBar, FirstDrawingFollowsTheTerminalWidth) {
  struct Case {
    int Columns;
    std::string Frame;
  };
  const std::vector<Case> cases = {
      {80, "\r   0% |" + std::string(46, ' ') + "| (0/100, 0 it/hr) [0s:0s]"},
      {40, "\r   0% |      | (0/100, 0 it/hr) [0s:0s]"},
      // Just wide enough for the text without cells.
      {34, "\r   0% || (0/100, 0 it/hr) [0s:0s]"},
      // Narrower: the end of the text is cut, so the line still never wraps.
      {30, "\r   0% || (0/100, 0 it/hr) [0s"},
      {20, "\r   0% || (0/100, 0 "},
      {5, "\r   0"},
      {1, "\r "},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.Columns = c.Columns;
    ProgressBar bar(rig.Seams());
    EXPECT_EQ(rig.Take(), c.Frame) << c.Columns << " columns";
    EXPECT_EQ(bar.value(), 0);
  }
}

// Points standard output at `fd` for its lifetime.
class StdoutOn {
 public:
  explicit StdoutOn(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StdoutOn() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ProgressBar, StdoutColumnsReadsTheTerminalOnStandardOutput) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    StdoutOn redirected(pipe_fds[1]);
    EXPECT_EQ(StdoutColumns(), 80) << "no terminal";
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 123;
  size.ws_row = 40;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  {
    StdoutOn redirected(slave);
    EXPECT_EQ(StdoutColumns(), 123) << "a terminal of 123 columns";
  }
  size.ws_col = 0;  // a terminal that does not know its size
  ::ioctl(slave, TIOCSWINSZ, &size);
  {
    StdoutOn redirected(slave);
    EXPECT_EQ(StdoutColumns(), 80);
  }
  ::close(master);
  ::close(slave);
}

// One update of a script: advance the clock, set (or add to) the value, expect these bytes.
struct Step {
  milliseconds At;  // since creation
  std::int64_t Value;
  bool Add = false;  // add `value` instead of setting it
  std::string Out;
};

struct Script {
  const char* Name;
  int Columns;
  std::vector<Step> Steps;
};

TEST(ProgressBar, FramesOfScriptedUpdates) {
  const std::string first40 = "\r   0% |      | (0/100, 0 it/hr) [0s:0s]";
  const std::vector<Script> scripts = {
      {"an update within 65 ms draws nothing, one after 65 ms blanks and redraws",
       40,
       {
           {10ms, 5, false, ""},
           {64ms, 5, false, ""},
           // No rate sample yet: 6 over 0.065 s.
           {65ms, 6, false, Blank(39) + "\r   6% |      | (6/100, 92 it/s) [0s:1s]"},
           {100ms, 7, false, ""},
       }},
      {"rate samples: one after more than half a second, the mean of those taken",
       40,
       {
           {500ms, 10, false, Blank(39) + "\r  10% |     | (10/100, 20 it/s) [0s:4s]"},
           // 30 over 0.6 s: the first sample, 50/s; 70 left take 1.4 s.
           {600ms, 30, false, Blank(39) + "\r  30% |█    | (30/100, 50 it/s) [0s:1s]"},
           // 6 over 0.6 s: 10/s; the mean of 50 and 10 is 30.
           {1200ms, 36, false, Blank(39) + "\r  36% |█    | (36/100, 30 it/s) [1s:2s]"},
       }},
      {"slow rates are shown per minute and per hour, long times with hours",
       60,
       {
           // 1 over 30 s is 2 a minute; 99 left take 2970 s.
           {30s, 1, false,
            Blank(59) + "\r   1% |" + std::string(20, ' ') + "| (1/100, 2 it/min) [30s:49m30s]"},
           // A sample of 1 over 10770 s beside the one of 1/30 s: their mean is a little over 1
           // a minute, and 98 left take 5863 s.
           {3h, 2, false,
            Blank(59) + "\r   2% |" + std::string(15, ' ') +
                "| (2/100, 1 it/min) [3h0m0s:1h37m43s]"},
       }},
      {"rates are rounded as printf's %.0f rounds them, halves to even",
       40,
       {
           // 5 over 2 s: 2.5/s shows 2; 95 left take 38 s.
           {2s, 5, false, Blank(39) + "\r   5% |      | (5/100, 2 it/s) [2s:38s]"},
       }},
      {"... and 3.5 shows 4",
       40,
       {
           {2s, 7, false, Blank(39) + "\r   7% |      | (7/100, 4 it/s) [2s:26s]"},
       }},
      {"reaching 100 draws the full bar without times and a line break; later updates only "
       "blank",
       40,
       {
           {1s, 100, false, Blank(39) + "\r 100% |███| (100/100, 100 it/s)\n"},
           {2s, 50, false, Blank(39)},
           {3s, 100, false, Blank(39)},
       }},
      {"the value is held to 0..100; cells follow the percentage",
       40,
       {
           {70ms, -5, false, Blank(39) + "\r   0% |      | (0/100, 0 it/hr) [0s:0s]"},
           {140ms, 50, false, Blank(39) + "\r  50% |██  | (50/100, 357 it/s) [0s:0s]"},
           {150ms, 150, false, Blank(39) + "\r 100% |███| (100/100, 667 it/s)\n"},
       }},
      {"adding stops at 100 and completes there",
       40,
       {
           {70ms, 99, true, Blank(39) + "\r  99% |██ | (99/100, 1414 it/s) [0s:0s]"},
           {80ms, 1, true, Blank(39) + "\r 100% |██| (100/100, 1250 it/s)\n"},
           {90ms, 1, true, Blank(39)},
       }},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.Name);
    Rig rig;
    rig.Columns = script.Columns;
    const auto start = rig.Now;
    ProgressBar bar(rig.Seams());
    rig.Take();
    for (const auto& step : script.Steps) {
      rig.Now = start + step.At;
      const Error err = step.Add ? bar.Add(step.Value) : bar.Set(step.Value);
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(rig.Take(), step.Out) << "at " << step.At.count() << " ms";
    }
  }
}

TEST(ProgressBar, WithoutAKnownTotalBytesTimeAndRateMove) {
  Rig rig;
  rig.Columns = 60;
  const auto start = rig.Now;
  ProgressBar bar(rig.Seams());
  rig.Take();
  constexpr std::int64_t kMiB = 1 << 20;
  const auto at = [&](milliseconds since, std::int64_t bytes, bool complete = false) {
    rig.Now = start + since;
    EXPECT_FALSE(bar.SetBytes(bytes, complete));
    return rig.Take();
  };
  // No sample yet: 1 MiB over 0.1 s.
  EXPECT_EQ(at(100ms, kMiB),
            Blank(59) + "\r   ?% |" + std::string(24, ' ') + "| (1.0 MiB, 10.0 MiB/s) [0s]");
  EXPECT_EQ(at(130ms, 2 * kMiB), "") << "within 65 ms";
  // The first sample: 6 MiB over the first second.
  EXPECT_EQ(at(1s, 6 * kMiB),
            Blank(59) + "\r   ?% |" + std::string(25, ' ') + "| (6.0 MiB, 6.0 MiB/s) [1s]");
  EXPECT_EQ(at(1500ms, 6 * kMiB + 512),
            Blank(59) + "\r   ?% |" + std::string(25, ' ') + "| (6.0 MiB, 6.0 MiB/s) [1s]");
  // Completed: full cells, the count, the mean rate over the whole time, a line break.
  EXPECT_EQ(at(2s, 10 * kMiB, true),
            Blank(59) + "\r 100% |" + Blocks(24) + "| (10.0 MiB, 5.0 MiB/s)\n");
  EXPECT_TRUE(bar.finished());
  EXPECT_EQ(at(3s, 11 * kMiB), Blank(59));

  // Small counts in bytes, large ones rounded to a tenth of their unit.
  // A bar made for a transfer of unknown size counts bytes from its first drawing.
  Rig small;
  ProgressBar few(small.Seams(), true);
  EXPECT_EQ(small.Take(), "\r   ?% |" + std::string(13, ' ') + "| (0 B, 0 B/s) [0s]");
  small.Now += 2s;
  EXPECT_FALSE(few.SetBytes(1000));
  EXPECT_NE(small.Take().find("| (1000 B, 500 B/s) [2s]"), std::string::npos);
  small.Now += 1s;
  EXPECT_FALSE(few.SetBytes(kMiB - 1));
  EXPECT_NE(small.Take().find("(1.0 MiB, "), std::string::npos);
}

TEST(ProgressBar, NoLineIsWiderThanTheTerminal) {
  // On a terminal of n columns every line, and every blanking, takes at most n - 1 (and at
  // least one), whatever is shown: a line that wrapped would scroll the screen at every redraw.
  for (const int columns : {1, 2, 5, 14, 20, 30, 43, 80}) {
    for (const bool bytes : {false, true}) {
      SCOPED_TRACE(fmt::format("{} columns{}", columns, bytes ? ", in bytes" : ""));
      Rig rig;
      rig.Columns = columns;
      const auto start = rig.Now;
      {
        ProgressBar bar(rig.Seams());
        for (int step = 1; step <= 12; ++step) {
          rig.Now = start + step * 700ms + std::chrono::hours(step == 6 ? 30 : 0);
          const std::int64_t value = step * 9;
          EXPECT_FALSE(bytes ? bar.SetBytes(value << 30, step == 12) : bar.Set(value));
        }
        EXPECT_TRUE(bar.finished());
      }
      const std::string out = rig.Take();
      std::size_t widest = 0;
      std::size_t begin = 0;
      for (std::size_t i = 0; i <= out.size(); ++i) {
        if (i < out.size() && out[i] != '\r' && out[i] != '\n') continue;
        std::size_t width = 0;
        for (std::size_t j = begin; j < i; ++j) {
          if ((static_cast<unsigned char>(out[j]) & 0xC0) != 0x80) ++width;
        }
        widest = std::max(widest, width);
        begin = i + 1;
      }
      EXPECT_EQ(widest, static_cast<std::size_t>(std::max(1, columns - 1))) << out;
    }
  }
  // A terminal made narrower between two drawings is not made to wrap by the blanking.
  Rig rig;
  ProgressBar bar(rig.Seams());
  rig.Take();
  rig.Columns = 10;
  rig.Now += 1s;
  EXPECT_FALSE(bar.Set(10));
  EXPECT_EQ(rig.Take(), Blank(9) + "\r  10% || ");
}

TEST(ProgressBar, AnOpenLineIsEndedOnceBeforeWhatFollows) {
  Rig rig;
  std::ostringstream elsewhere;
  {
    ProgressBar bar(rig.Seams());
    rig.Now += 1s;
    EXPECT_FALSE(bar.Set(42));
  }
  rig.Take();
  EndOpenProgressLine(elsewhere);  // the line is open on another stream
  EXPECT_EQ(elsewhere.str(), "");
  // The bar is gone, its line is still open; one call ends it, a second one does nothing.
  ProgressBar open(rig.Seams());
  rig.Take();
  EndOpenProgressLine(rig.Err);
  EndOpenProgressLine(rig.Err);
  EXPECT_EQ(rig.Take(), "\n");
  // A completed bar has ended its own line.
  ProgressBar done(rig.Seams());
  rig.Now += 1s;
  EXPECT_FALSE(done.Set(100));
  rig.Take();
  EndOpenProgressLine(rig.Err);
  EXPECT_EQ(rig.Take(), "");
}

TEST(ProgressBar, EveryValueShowsItsOwnPercentage) {
  // In floating point 29 / 100 * 100 is 28.999...; the bar must still say 29 % and fill 29 of
  // 100 cells. At 65 ms each of these values gives a counter of 18 columns and times of 0s, so
  // 136 columns leave 100 cells.
  for (const int value : {29, 57, 58}) {
    Rig rig;
    rig.Columns = 136;
    const auto start = rig.Now;
    ProgressBar bar(rig.Seams());
    rig.Take();
    rig.Now = start + 65ms;
    EXPECT_FALSE(bar.Set(value));
    const std::string frame = rig.Take();
    const std::string expected =
        fmt::format("\r  {}% |{}{}| ", value, Blocks(value),
                    std::string(static_cast<std::size_t>(100 - value), ' '));
    EXPECT_NE(frame.find(expected), std::string::npos) << frame;
  }
}

TEST(ProgressBar, FailedWritesAreReported) {
  Rig rig;
  std::ostream broken(nullptr);  // every write fails
  auto seams = rig.Seams();
  seams.Err = &broken;
  ProgressBar bar(seams);
  rig.Now += 1s;
  EXPECT_TRUE(bar.Set(10));
  EXPECT_FALSE(bar.Set(20)) << "within 65 ms nothing is written, so nothing fails";
  rig.Now += 1s;
  EXPECT_TRUE(bar.Set(100));
  EXPECT_TRUE(bar.finished());
  EXPECT_TRUE(bar.Add());
}

TEST(ProgressBar, UpdatesFromSeveralThreadsCompleteOnce) {
  Rig rig;  // the clock stands still: only the completion draws
  ProgressBar bar(rig.Seams());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&bar] {
      for (int i = 0; i < 50; ++i) bar.Add();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bar.value(), 100);
  const std::string out = rig.Take();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  std::size_t completions = 0;
  for (std::size_t at = out.find("(100/100"); at != std::string::npos;
       at = out.find("(100/100", at + 1))
    ++completions;
  EXPECT_EQ(completions, 1u) << out;
}

}  // namespace
}  // namespace vantor::views
