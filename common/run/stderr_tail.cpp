// A fopencookie stream: the progress line's carriage returns start a line
// afresh, so the remembered line is what a reader of the terminal saw last.
#include "common/run/stderr_tail.h"

#include <unistd.h>

#include <cerrno>

namespace {

constexpr std::size_t longest_line = 4096;

ssize_t tee_write(void* cookie, const char* bytes, std::size_t size) {
  auto& tail = *static_cast<StderrTail*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(2, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      // An empty line (the one after a help text) says nothing of the end.
      if (!tail.current.empty()) tail.last.swap(tail.current);
      tail.current.clear();
    } else if (c == '\r') {
      tail.current.clear();
    } else if (tail.current.size() < longest_line) {
      tail.current += c;
    }
  }
  // The bytes are taken even when fd 2 is gone, as an unwritable stderr loses them.
  return static_cast<ssize_t>(size);
}

}  // namespace

void install_stderr_tail(StderrTail& tail) {
  cookie_io_functions_t functions{};
  functions.write = tee_write;
  std::fflush(stderr);
  std::FILE* stream = fopencookie(&tail, "w", functions);
  if (stream == nullptr) return;
  std::setvbuf(stream, nullptr, _IONBF, 0);
  tail.original = stderr;
  tail.stream = stream;
  stderr = stream;
}

void remove_stderr_tail(StderrTail& tail) {
  if (tail.stream == nullptr) return;
  stderr = tail.original;
  std::fclose(tail.stream);
  tail.stream = nullptr;
}
