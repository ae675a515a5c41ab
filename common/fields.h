// Reading whole text lines and converting their tab-separated fields.
#pragma once

#include <cstddef>
#include <cstdio>

// One growable line buffer per input file, reused for every line and
// released once at the end of the run.
struct LineBuffer {
  char* data = nullptr;
  std::size_t capacity = 0;
};

// Reads the next line, of any length, with its line feed. Returns false at the
// end of the file with nothing read. A NUL byte ends the line's text.
bool read_line(std::FILE* file, LineBuffer& line);

void free_line(LineBuffer& line);

// Field splitting as strtok does it: a run of delimiters is one separator and
// leading delimiters are skipped. Call with the line first, then nullptr.
char* next_field(char* line, const char* delimiters, char** cursor);

// Converts a field as "%lf" does; a field that does not begin with a number
// leaves the target unchanged.
void convert_field(const char* field, double& target);
