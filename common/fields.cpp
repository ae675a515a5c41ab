// Field conversion must match the C library's "%lf" exactly (for instance
// glibc before 2.37 reads "1e+" as 1), so it goes through sscanf itself.
#include "common/fields.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

LineRead read_line(std::FILE* file, LineBuffer& line) {
  const ssize_t length = getline(&line.data, &line.capacity, file);
  // A line cut short by a failed read is no line either.
  if (std::ferror(file)) return LineRead::error;
  if (length >= 0) return LineRead::line;
  if (std::feof(file)) return LineRead::end;
  // Neither end nor error: the buffer could not grow to hold the line.
  return LineRead::out_of_memory;
}

void free_line(LineBuffer& line) {
  std::free(line.data);
  line = LineBuffer{};
}

char* next_field(char* line, const char* delimiters, char** cursor) {
  return strtok_r(line, delimiters, cursor);
}

void convert_field_literal(const char* field, double& target) {
  double value;
  if (std::sscanf(field, "%lf", &value) == 1) target = value;
}

void convert_field(const char* field, double& target) { convert_field_literal(field, target); }
