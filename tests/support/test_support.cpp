/*
 * Gives tests scratch files, captured error output and argument vectors. Diagnostics capture runs
 * on top of the stderr capture, so text that bypasses the buffer fails the test.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "arbo-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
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
  // GoogleTest allows one stderr capture at a time, so the body must not start another.
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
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
  // Pointers are taken only after storage_ is complete, since growth could move the strings.
  for (std::string& s : storage_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}
