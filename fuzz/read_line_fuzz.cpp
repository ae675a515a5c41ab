// The line reader on arbitrary bytes: read_line's whole lines against the
// lines cut at each line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text/fields.h"
#include "fuzz/harness.h"

namespace {

// Walks the stream and the expected lines in step; k is the number of lines matched so far.
void check_read_line(const std::string& bytes, const std::vector<std::string>& lines) {
  std::FILE* stream = memory_stream(bytes);
  // The same buffer serves every call and is freed once, after the loop.
  LineBuffer line;
  std::size_t k = 0;
  LineRead result;
  while ((result = read_line(stream, line)) == LineRead::line) {
    // Must come before lines[k] is read, as a surplus line would index past the vector.
    fuzz_check(k < lines.size(), "read_line found more lines than there are");
    // Both sides stop at the first NUL, so "ab\0c" is compared as "ab".
    fuzz_check(std::string(line.data) == c_text(lines[k]), "read_line text differs");
    ++k;
  }
  fuzz_check(result == LineRead::end, "read_line on a memory stream ended other than at its end");
  fuzz_check(k == lines.size(), "read_line found fewer lines than there are");
  free_line(line);
  std::fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = split_lines(bytes);
  check_read_line(bytes, lines);
  return 0;
}
