// The progress line: counting the area's cells, formatting, rate-limited
// drawing with a carriage return and an erase to the end of the line.
#include "common/run/progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

namespace {

constexpr char erase_line[] = "\r\033[K";

// "M:SS", or "H:MM:SS" from one hour on; rounded up to whole seconds.
std::string duration_text(double seconds) {
  const long long s = static_cast<long long>(std::ceil(std::min(seconds, 1e9)));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// A stream without a descriptor of its own is the run record's tee of
// stderr (stderr_tail.h), which writes to descriptor 2.
int stream_fd(std::FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 ? fd : 2;
}

// Columns of the terminal, or 0 when it does not say.
int terminal_width(std::FILE* stream) {
  struct winsize size {};
  if (ioctl(stream_fd(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void draw(Progress& p, double now) {
  std::string text = progress_text(p.done, p.total, p.suitable, now - p.started);
  // A line longer than the terminal would wrap, and the erase would clear only its last row.
  const int width = terminal_width(p.stream);
  if (width > 1 && text.size() >= static_cast<std::size_t>(width)) text.resize(static_cast<std::size_t>(width) - 1);
  const std::string line = "\r" + text + "\033[K";
  std::fwrite(line.data(), 1, line.size(), p.stream);
  p.on_screen = true;
  p.drawn_at = now;
}

}  // namespace

bool progress_wanted(bool terminal, const char* opt_out, const char* term) {
  if (!terminal) return false;
  if (opt_out != nullptr && opt_out[0] != '\0') return false;
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

Progress start_progress(std::FILE* stream, const std::string& covariates, const std::string& temperatures,
                        long long first, long long count) {
  Progress p;
  p.stream = stream;
  p.shown = progress_wanted(isatty(stream_fd(stream)) != 0, std::getenv("ARBO_NO_PROGRESS"), std::getenv("TERM"));
  if (!p.shown) return p;
  if (count < 0) {
    const long long a = count_lines(covariates);
    const long long b = count_lines(temperatures);
    // The run ends at the shorter file; one that cannot be counted (a FIFO) only
    // leaves the other's count as a bound.
    p.total = a < 0 ? b : b < 0 ? a : std::min(a, b);
  }
  progress_range(p, first, count);
  p.started = p.drawn_at = now_seconds();
  return p;
}

void progress_range(Progress& p, long long first, long long count) {
  if (p.total >= 0) p.total = std::max(p.total - first, 0LL);
  if (count >= 0 && (p.total < 0 || count < p.total)) p.total = count;
}

long long count_lines(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for its writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // Without the memory for the block the total is just not known.
  constexpr std::size_t block_size = 1 << 20;
  const std::unique_ptr<char[]> block(new (std::nothrow) char[block_size]);
  if (block == nullptr) {
    close(fd);
    return -1;
  }
  long long lines = 0;
  char last = '\n';  // an empty file has no line
  for (;;) {
    const ssize_t n = read(fd, block.get(), block_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    // block[0, n) holds the next bytes of the file; count its line feeds.
    const char* end = block.get() + n;
    for (const char* at = block.get(); (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr;
         ++at)
      ++lines;
    last = end[-1];
  }
  close(fd);
  return last == '\n' ? lines : lines + 1;
}

void progress_cell(Progress& p, bool suitable) {
  if (p.shown) progress_cell_at(p, suitable, now_seconds());
}

void progress_cell_at(Progress& p, bool suitable, double now) {
  if (!p.shown) return;
  ++p.done;
  if (suitable) ++p.suitable;
  if (now - p.drawn_at >= progress_interval) draw(p, now);
}

void progress_clear(Progress& p) {
  if (!p.on_screen) return;
  std::fputs(erase_line, p.stream);
  p.on_screen = false;
}

std::string progress_text(long long done, long long total, long long suitable, double elapsed) {
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  char text[200];
  std::string line;
  if (total >= 0) {
    const long long of = std::max(total, done);
    // Rounded down, so that 100% means every cell.
    const double percent = of > 0 ? std::floor(1000.0 * static_cast<double>(done) / static_cast<double>(of)) / 10 : 100;
    std::snprintf(text, sizeof text, "cells %lld of %lld (%.1f%%)", done, of, percent);
  } else {
    std::snprintf(text, sizeof text, "cells %lld", done);
  }
  line = text;
  std::snprintf(text, sizeof text, ", %lld suitable, %.*f cells/s", suitable, rate < 10 ? 1 : 0, rate);
  line += text;
  if (total >= 0 && rate > 0) line += ", " + duration_text(static_cast<double>(std::max(total - done, 0LL)) / rate) + " left";
  return line;
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
