// Field conversion must match the C library's "%lf" exactly (for instance
// "1e+" converts to nothing), so it goes through sscanf itself.
#include "common/fields.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

bool read_line(std::FILE* file, LineBuffer& line) {
  const ssize_t length = getline(&line.data, &line.capacity, file);
  return length >= 0;
}

void free_line(LineBuffer& line) {
  std::free(line.data);
  line = LineBuffer{};
}

char* next_field(char* line, const char* delimiters, char** cursor) {
  return strtok_r(line, delimiters, cursor);
}

void convert_field(const char* field, double& target) {
  double value;
  if (std::sscanf(field, "%lf", &value) == 1) target = value;
}
