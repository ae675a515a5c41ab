// Whole files read once for their checksum, size and lines.
#include "common/text/content_hash.h"

#include <cerrno>
#include <cstdio>
#include <vector>

// Sums up a byte stream as checksum, size and line feeds. summarize_content passes a file through
// add in blocks of 1 MiB, and the totals carry over from call to call. A last line without a line
// feed is not counted: "a\nb" gives 1.
void ContentSummary::add(const void* data, std::size_t size) {
  hash.add(data, size);
  bytes += size;
  const char* p = static_cast<const char*>(data);
  const char* const end = p + size;
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
    ++lines;
    ++p;
  }
}

int summarize_content(const std::string& path, ContentSummary& summary) {
  summary = ContentSummary{};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 1;
  std::vector<unsigned char> block(std::size_t{1} << 20);
  std::size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) summary.add(block.data(), got);
  const bool failed = std::ferror(file) != 0;
  // fclose may change errno, so the value is kept across it.
  const int error = errno;
  std::fclose(file);
  errno = error;
  return failed ? 2 : 0;
}

std::string hash_hex(std::uint64_t hash) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}
