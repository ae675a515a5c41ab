// What every fuzz target shares: quiet diagnostics, inputs handed to the
// readers as streams or files, and a failure that libFuzzer reports as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Every target starts as libFuzzer's LLVMFuzzerInitialize (defined here) has
// it: the C stream `stderr` points at /dev/null, so that the programs'
// messages do not flood the log, while descriptor 2 stays open for
// libFuzzer's statistics and the sanitizers' reports.

// Reports a broken expectation on descriptor 2 and aborts: libFuzzer then
// saves the input as a crash.
[[noreturn]] void fuzz_fail(const char* what);

inline void fuzz_check(bool ok, const char* what) {
  if (!ok) fuzz_fail(what);
}

// A read-only stream over the bytes (NUL bytes included); fclose it.
std::FILE* memory_stream(const std::string& bytes);

// A file without a name in any directory, rewritten for each input and read
// through its /proc path, so that a crash leaves nothing behind.
struct ScratchFile {
  int fd = -1;
  std::string path;
};
ScratchFile open_scratch_file();
void rewrite_scratch_file(const ScratchFile& file, const std::string& bytes);

// The lines of the bytes as getline returns them, each with its line feed; the
// last one may lack it and is present only when it holds at least one byte.
std::vector<std::string> split_lines(const std::string& bytes);

// The text of a line as the C string functions see it: up to the first NUL.
std::string c_text(const std::string& line);

// Splits as strtok does with the given delimiters: runs of delimiters are one
// separator, leading and trailing ones make no field.
std::vector<std::string> split_fields(const std::string& text, const std::string& delimiters);

// The literal conversion of a field: "%lf" through sscanf itself, whatever
// the project's conversion does; false leaves `target` unchanged.
bool literal_convert(const std::string& field, double& target);

// Equal bit patterns (tells NaNs, infinities and signed zeros apart).
bool same_bits(double a, double b);
