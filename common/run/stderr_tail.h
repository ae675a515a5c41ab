// The last line a run writes to stderr, for its run record: while installed,
// stderr is a stream that passes every byte on to file descriptor 2 at once
// (unbuffered, as stderr is) and remembers the last complete line that is
// not empty.
#pragma once

#include <cstdio>
#include <string>

struct StderrTail {
  std::FILE* original = nullptr;  // the C library's stderr, restored at the end
  std::FILE* stream = nullptr;
  std::string current;  // the line being written
  std::string last;     // the last complete line that is not empty, without its line feed
};

// Puts the tee in place of stderr; without memory for it stderr stays as it is.
void install_stderr_tail(StderrTail& tail);

// Restores stderr (a no-op when not installed).
void remove_stderr_tail(StderrTail& tail);
