// The progress line: when it is shown, how the area's cells are counted, its
// text, and that it is drawn at most every progress_interval and erased.
#include "common/run/progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(ProgressWanted, OnlyOnATerminalThatCanEraseAndNotTurnedOff) {
  struct Case {
    bool terminal;
    const char* opt_out;
    const char* term;
    bool shown;
  };
  const Case cases[] = {
      {true, nullptr, "xterm", true},   {true, "", "xterm", true},  {true, nullptr, nullptr, true},
      {false, nullptr, "xterm", false}, {true, "1", "xterm", false}, {true, "0", "xterm", false},
      {true, nullptr, "dumb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_wanted(c.terminal, c.opt_out, c.term), c.shown)
        << c.terminal << " " << (c.opt_out ? c.opt_out : "(unset)") << " " << (c.term ? c.term : "(unset)");
  }
}

TEST(CountLines, CountsLineFeedsAndALastLineWithoutOne) {
  TempDir dir;
  const std::string long_line(3'000'000, 'x');  // spans several read blocks
  struct Case {
    std::string content;
    long long lines;
  };
  const Case cases[] = {
      {"", 0},      {"a\n", 1},        {"a", 1},
      {"a\nb", 2},  {"\n\n\n", 3},     {std::string("a\0b\nc\n", 6), 2},
      {long_line + "\n" + long_line + "\n\n" + long_line, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(count_lines(dir.write("f", c.content)), c.lines) << c.content.size();
}

TEST(CountLines, OnlyRegularFilesAreCounted) {
  TempDir dir;
  EXPECT_EQ(count_lines(dir.path()), -1);
  EXPECT_EQ(count_lines(dir.path() + "/missing"), -1);
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(count_lines(fifo), -1) << "a FIFO is neither opened for good nor read";
}

TEST(ProgressRange, AChunkTotalsItsOwnCells) {
  struct Case {
    long long area, first, count, total;
  };
  const Case cases[] = {
      {1000, 0, -1, 1000}, {1000, 200, -1, 800}, {1000, 200, 100, 100}, {1000, 950, 100, 50},
      {1000, 2000, 10, 0}, {-1, 200, 100, 100},  {-1, 200, -1, -1},
  };
  for (const Case& c : cases) {
    Progress p;
    p.total = c.area;
    progress_range(p, c.first, c.count);
    EXPECT_EQ(p.total, c.total) << c.area << " " << c.first << " " << c.count;
  }
}

TEST(ProgressText, CountsRateAndTimeLeft) {
  EXPECT_EQ(progress_text(1200, 5000, 300, 2.5), "cells 1200 of 5000 (24.0%), 300 suitable, 480 cells/s, 0:08 left");
  EXPECT_EQ(progress_text(1, 100000, 1, 4), "cells 1 of 100000 (0.0%), 1 suitable, 0.2 cells/s, 111:06:36 left");
  EXPECT_EQ(progress_text(9999, 10000, 0, 1), "cells 9999 of 10000 (99.9%), 0 suitable, 9999 cells/s, 0:01 left");
  EXPECT_EQ(progress_text(7, 5, 0, 1), "cells 7 of 7 (100.0%), 0 suitable, 7.0 cells/s, 0:00 left")
      << "a total counted short never shows more than 100%";
  EXPECT_EQ(progress_text(0, 0, 0, 1), "cells 0 of 0 (100.0%), 0 suitable, 0.0 cells/s");
  EXPECT_EQ(progress_text(1200, -1, 300, 2.5), "cells 1200, 300 suitable, 480 cells/s") << "total not known";
}

TEST(ProgressLine, DrawnAtMostEveryIntervalAndErasedOnlyWhenDrawn) {
  TempDir dir;
  const std::string path = dir.path() + "/screen";
  std::FILE* screen = std::fopen(path.c_str(), "w");
  ASSERT_NE(screen, nullptr);
  Progress p;
  p.shown = true;
  p.stream = screen;
  p.total = 10;
  p.started = p.drawn_at = 100;

  progress_clear(p);                        // nothing drawn yet: nothing to erase
  progress_cell_at(p, true, 100.1);         // too early
  progress_cell_at(p, false, 100.25);       // drawn: 2 cells
  progress_cell_at(p, false, 100.4);        // too early again
  progress_clear(p);                        // erased before other text
  progress_clear(p);                        // already gone
  progress_cell_at(p, true, 100.45);        // not due yet after the erase
  progress_cell_at(p, false, 100.5);        // due: 5 cells
  std::fclose(screen);
  EXPECT_EQ(read_file(path), "\rcells 2 of 10 (20.0%), 1 suitable, 8.0 cells/s, 0:01 left\033[K"
                             "\r\033[K"
                             "\rcells 5 of 10 (50.0%), 2 suitable, 10 cells/s, 0:01 left\033[K");
  EXPECT_EQ(p.done, 5);
  EXPECT_TRUE(p.on_screen);
}

// The environment variables start_progress reads, set for one test and put back.
class ProgressEnvironment {
 public:
  ProgressEnvironment(const char* opt_out, const char* term) {
    save("ARBO_NO_PROGRESS", opt_out);
    save("TERM", term);
  }
  ~ProgressEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ProgressEnvironment(const ProgressEnvironment&) = delete;
  ProgressEnvironment& operator=(const ProgressEnvironment&) = delete;

 private:
  void save(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// start_progress decides for the stream it is given: a real terminal (the
// subsidiary side of a pseudo-terminal) shows the line and counts the
// shorter area file; a regular file, a terminal turned off or a dumb one
// shows nothing and counts nothing.
TEST(StartProgress, ShownOnlyOnTheTerminalItIsGiven) {
  TempDir dir;
  const std::string covariates = dir.write("cov.csv", "a\nb\nc\nd\n");
  const std::string temperatures = dir.write("temp.csv", "a\nb\nc");
  const int primary = posix_openpt(O_RDWR | O_NOCTTY);
  if (primary < 0 || grantpt(primary) != 0 || unlockpt(primary) != 0 || ptsname(primary) == nullptr) {
    GTEST_SKIP() << "no pseudo-terminal to stand for a terminal";
  }
  std::FILE* terminal = std::fopen(ptsname(primary), "w");
  ASSERT_NE(terminal, nullptr);
  std::FILE* file = std::fopen((dir.path() + "/stderr").c_str(), "w");
  ASSERT_NE(file, nullptr);
  struct Case {
    std::FILE* stream;
    const char* opt_out;
    const char* term;
    bool shown;
  };
  const Case cases[] = {{terminal, nullptr, "xterm", true}, {terminal, "", nullptr, true},
                        {terminal, "1", "xterm", false},    {terminal, nullptr, "dumb", false},
                        {file, nullptr, "xterm", false}};
  for (const Case& c : cases) {
    const ProgressEnvironment environment(c.opt_out, c.term);
    const Progress p = start_progress(c.stream, covariates, temperatures);
    EXPECT_EQ(p.shown, c.shown) << (c.stream == terminal ? "terminal" : "file");
    EXPECT_EQ(p.stream, c.stream);
    EXPECT_EQ(p.total, c.shown ? 3 : -1);
  }
  std::fclose(file);
  std::fclose(terminal);
  close(primary);
}

// Bytes this process has read so far, from /proc; -1 when not available.
long long bytes_read() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  long long value = -1;
  char key[64];
  long long v = 0;
  while (std::fscanf(io, "%63[^:]: %lld\n", key, &v) == 2) {
    if (std::string(key) == "rchar") value = v;
  }
  std::fclose(io);
  return value;
}

// A range totals its own cells without reading the area files: a chunk at
// the end of a large area on a terminal must not count the whole area first.
TEST(StartProgress, ARangeCountsNoLineOfTheArea) {
  TempDir dir;
  const std::string lines(1 << 22, '\n');  // 4 MB: counting it would show in the bytes read
  const std::string covariates = dir.write("cov.csv", lines);
  const std::string temperatures = dir.write("temp.csv", lines);
  const int primary = posix_openpt(O_RDWR | O_NOCTTY);
  if (primary < 0 || grantpt(primary) != 0 || unlockpt(primary) != 0 || ptsname(primary) == nullptr) {
    GTEST_SKIP() << "no pseudo-terminal to stand for a terminal";
  }
  if (bytes_read() < 0) GTEST_SKIP() << "no /proc/self/io to see the bytes read";
  std::FILE* terminal = std::fopen(ptsname(primary), "w");
  ASSERT_NE(terminal, nullptr);
  const ProgressEnvironment environment(nullptr, "xterm");
  long long before = bytes_read();
  Progress p = start_progress(terminal, covariates, temperatures, 4000000, 500);
  EXPECT_LT(bytes_read() - before, 1 << 16);
  EXPECT_TRUE(p.shown);
  EXPECT_EQ(p.total, 500);
  before = bytes_read();
  p = start_progress(terminal, covariates, temperatures, 4000000, -1);
  EXPECT_GE(bytes_read() - before, 1 << 23) << "the whole area is counted when no count is given";
  EXPECT_EQ(p.total, (1 << 22) - 4000000);
  std::fclose(terminal);
  close(primary);
}

TEST(ProgressLine, NotShownMeansNothingCountedOrWritten) {
  Progress p;  // what start_progress gives when stderr is not a terminal
  p.stream = nullptr;
  progress_cell_at(p, true, 1e9);
  progress_clear(p);
  EXPECT_EQ(p.done, 0);
}

}  // namespace
