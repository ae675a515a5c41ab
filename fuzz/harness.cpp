// Shared support of the fuzz targets; none of it keeps state between inputs.
#include "fuzz/harness.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) fuzz_fail("cannot open /dev/null");
  // glibc's stderr is an ordinary variable; libFuzzer keeps its own copy of
  // the original pointer, the sanitizers write to descriptor 2 directly.
  stderr = sink;
  return 0;
}

void fuzz_fail(const char* what) {
  dprintf(2, "fuzz check failed: %s\n", what);
  std::abort();
}

std::FILE* memory_stream(const std::string& bytes) {
  // fmemopen wants a buffer even for no bytes; the stream never writes.
  static char empty = '\0';
  void* buffer = bytes.empty() ? &empty : const_cast<char*>(bytes.data());
  std::FILE* stream = fmemopen(buffer, bytes.size(), "r");
  if (stream == nullptr) fuzz_fail("fmemopen failed");
  return stream;
}

ScratchFile open_scratch_file() {
  // Memory-backed when possible: a disk file costs most of each run's time.
  const char* dir = std::getenv("TMPDIR");
  if (access("/dev/shm", W_OK) == 0) dir = "/dev/shm";
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz_input.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) fuzz_fail("mkstemp failed");
  unlink(name.data());
  return {fd, "/proc/self/fd/" + std::to_string(fd)};
}

void rewrite_scratch_file(const ScratchFile& file, const std::string& bytes) {
  if (ftruncate(file.fd, 0) != 0) fuzz_fail("ftruncate failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) fuzz_fail("pwrite failed");
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t feed = bytes.find('\n', start);
    const std::size_t end = feed == std::string::npos ? bytes.size() : feed + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string c_text(const std::string& line) { return std::string(line.c_str()); }

std::vector<std::string> split_fields(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> fields;
  std::size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const std::size_t end = text.find_first_of(delimiters, start);
    fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = text.find_first_not_of(delimiters, end);
  }
  return fields;
}

bool literal_convert(const std::string& field, double& target) {
  double value;
  if (std::sscanf(field.c_str(), "%lf", &value) != 1) return false;
  target = value;
  return true;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
