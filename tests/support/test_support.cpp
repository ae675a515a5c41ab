/*
 * Gives tests scratch files, captured stderr text, argument vectors and memory-limited children,
 * mostly through POSIX calls. Both captures redirect the process-wide stderr descriptor while the
 * body runs, then hand back the text. The diagnostics helper runs its body inside the GoogleTest
 * capture, which cannot be nested, so that body must not start another one.
 */
#include "support/test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "arbo-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::filesystem::path full = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full.string();
}

std::string capture_stderr(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

std::string capture_stderr_alone(const std::function<void()>& body) {
  // Text buffered earlier must reach the real stderr, not the sink.
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  const int saved = dup(2);
  if (sink == nullptr || saved < 0 || dup2(fileno(sink), 2) < 0) {
    ADD_FAILURE() << "cannot redirect the standard error stream";
    if (sink != nullptr) std::fclose(sink);
    if (saved >= 0) close(saved);
    body();
    return "";
  }
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  // Descriptor 2 shared its file offset with the sink, which now stands at the end of the text.
  std::rewind(sink);
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, sink)) > 0) text.append(block, got);
  std::fclose(sink);
  return text;
}

std::string diagnostics_of(const std::function<void(Diagnostics&)>& body) {
  Diagnostics diag;
  const std::string direct = capture_stderr([&] { body(diag); });
  EXPECT_EQ(direct, "") << "written to stderr instead of the cell's diagnostics";
  return diag.text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Argv::Argv(std::vector<std::string> args, std::string program) {
  storage_.push_back(std::move(program));
  for (std::string& a : args) storage_.push_back(std::move(a));
  // Pointers are taken only once storage_ is complete: a growing vector moves its strings, and
  // short ones hold their characters inside themselves.
  for (std::string& s : storage_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

int run_limited_child(long megabytes, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    const rlim_t limit = static_cast<rlim_t>(megabytes) << 20;
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent. Only the
    // low 8 bits reach the parent, so 256 reads as 0.
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
