// The line readers on arbitrary bytes: get_line's result codes and texts, and
// read_line's whole lines, against the lines cut at each line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text/fields.h"
#include "common/text/utility.h"
#include "fuzz/harness.h"

namespace {

// get_line's code for a line: its text (up to a NUL) empty or not, ended by a
// line feed or by the end of the bytes.
int expected_code(const std::string& line) {
  const bool fed = !line.empty() && line.back() == '\n';
  const bool has_text = !c_text(line).empty() && c_text(line)[0] != '\n';
  if (fed) return has_text ? line_with_feed : line_empty;
  return has_text ? line_last_no_feed : line_end_of_file;
}

std::string without_feed(const std::string& line) {
  const std::string text = c_text(line);
  return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

void check_get_line(const std::string& bytes, const std::vector<std::string>& lines) {
  std::FILE* stream = memory_stream(bytes);
  for (std::size_t k = 0; k <= lines.size(); ++k) {
    char* buffer = nullptr;
    const int code = get_line(&buffer, stream);
    fuzz_check(buffer != nullptr, "get_line handed back no buffer");
    const int want = k < lines.size() ? expected_code(lines[k]) : line_end_of_file;
    fuzz_check(code == want, "get_line result code differs");
    fuzz_check(std::string(buffer) == (k < lines.size() ? without_feed(lines[k]) : ""), "get_line text differs");
    std::free(buffer);
    if (code == line_end_of_file) break;
  }
  std::fclose(stream);
}

void check_read_line(const std::string& bytes, const std::vector<std::string>& lines) {
  std::FILE* stream = memory_stream(bytes);
  LineBuffer line;
  std::size_t k = 0;
  LineRead result;
  while ((result = read_line(stream, line)) == LineRead::line) {
    fuzz_check(k < lines.size(), "read_line found more lines than there are");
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
  check_get_line(bytes, lines);
  check_read_line(bytes, lines);
  return 0;
}
