// Small helpers shared by the unit tests: temporary files, stderr capture,
// a cell's diagnostic text and a child process under a memory limit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/text/diagnostics.h"

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/name (creating parent directories) and returns the full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Runs `body` and returns everything it wrote to the standard error stream.
// GoogleTest's capture flushes every stream first (fflush(NULL)).
std::string capture_stderr(const std::function<void()>& body);

// The same, flushing stderr alone: a write error another stream holds in its
// buffer is still met where the code under test flushes or closes it.
std::string capture_stderr_alone(const std::function<void()>& body);

// Runs `body` with a fresh diagnostics buffer and returns its text; fails the
// test if anything reached the standard error stream directly.
std::string diagnostics_of(const std::function<void(Diagnostics&)>& body);

// True in an AddressSanitizer build, which reserves terabytes of address space:
// no limit of it can be set there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif

// Runs `body` in a child process whose address space is limited to `megabytes`
// and returns the child's exit status: what body returned, 126 if the limit could
// not be set, -1 if the child could not start or did not exit.
int run_limited_child(long megabytes, const std::function<int()>& body);

// The whole content of a file.
std::string read_file(const std::string& path);

// A buffer for a call whose diagnostics the test does not look at; it lives
// to the end of the full expression.
inline Diagnostics& unchecked(Diagnostics&& scratch = Diagnostics{}) { return scratch; }

// A writable argument vector like the one a process receives; element 0 is
// the program name.
class Argv {
 public:
  explicit Argv(std::vector<std::string> args, std::string program = "prog");
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};
