// Line reading for callers that need whole lines of unknown length.
#include "common/text/utility.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t growth_step = 500;

// Clears the caller's pointer so that no freed or missing block is handed back.
int out_of_memory(char** buffer) {
  std::fputs("get_line: out of memory\n", stderr);
  *buffer = nullptr;
  return line_out_of_memory;
}

}  // namespace

int get_line(char** buffer, std::FILE* stream) {
  std::size_t size = growth_step + 1;
  char* data = static_cast<char*>(std::calloc(size, 1));
  if (data == nullptr) return out_of_memory(buffer);
  *buffer = data;
  std::size_t position = 0;
  std::size_t growths = 1;
  for (;;) {
    // Held as an int so that EOF stays distinct from a byte of 255.
    const int c = std::fgetc(stream);
    if (c == EOF || c == '\n') {
      data[position] = '\0';
      // Even at the end of input *buffer holds an allocated empty string, which the caller must
      // free.
      if (c == EOF) return data[0] != '\0' ? line_last_no_feed : line_end_of_file;
      return data[0] != '\0' ? line_with_feed : line_empty;
    }
    // One place is always kept for the terminating zero.
    if (position == size - 1) {
      ++growths;
      // The first growth comes at position 500 of 501 bytes: growths becomes 2, the new size 1001.
      const std::size_t new_size = growth_step * growths + 1;
      char* grown = static_cast<char*>(std::realloc(data, new_size));
      if (grown == nullptr) {
        // A failed realloc leaves the old block allocated.
        std::free(data);
        return out_of_memory(buffer);
      }
      // realloc leaves the added bytes unset; this keeps the unused tail zero, as calloc began it.
      std::memset(grown + size, 0, new_size - size);
      data = grown;
      size = new_size;
      *buffer = data;
    }
    data[position++] = static_cast<char>(c);
  }
}
