// The range's environment variables, read with the programs' other checks.
#include "common/run/cell_range.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Fills a cell range from the environment and, separately, mutes stderr around a callback by
// swapping descriptor 2. An unset number keeps the caller's value; a malformed one stops the
// reading there.
int read_whole_number(const char* name, long& out) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // strtol alone would accept " 5", "+5" and "-5", so the first character must be a digit; "12x"
  // leaves end at 'x', and overflow sets errno.
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0) {
    std::fprintf(stderr, "error: %s must be a whole number of 0 or more: %s\n", name, text);
    return 1;
  }
  out = value;
  return 0;
}

}  // namespace

int cell_range_from_environment(CellRange& range) {
  if (read_whole_number("ARBO_FIRST_CELL", range.first) != 0) return 1;
  if (read_whole_number("ARBO_CELL_COUNT", range.count) != 0) return 1;
  const char* index = std::getenv("ARBO_CELL_INDEX");
  range.index = index == nullptr ? "" : index;
  return 0;
}

void without_stderr(const std::function<void()>& body) {
  std::fflush(stderr);
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  // If either descriptor is unavailable, body still runs, with stderr left as it was.
  if (saved >= 0 && null >= 0) dup2(null, 2);
  const auto restore = [&] {
    // Flushed before descriptor 2 is switched back, so body's buffered text is discarded too.
    std::fflush(stderr);
    if (saved >= 0 && null >= 0) dup2(saved, 2);
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
  };
  // Out of memory inside (a tight limit) must not leave stderr on /dev/null.
  try {
    body();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}
