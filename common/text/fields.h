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

enum class LineRead {
  line,           // a line was read
  end,            // the end of the file, nothing read
  error,          // the read failed (the stream's error flag); no line
  out_of_memory,  // the line is too long to hold in memory; no line
};

// Reads the next line, of any length, with its line feed. A NUL byte ends the
// line's text.
LineRead read_line(std::FILE* file, LineBuffer& line);

void free_line(LineBuffer& line);

// Field splitting as strtok does it: a run of delimiters is one separator and
// leading delimiters are skipped. Call with the line first, then nullptr.
char* next_field(char* line, const char* delimiters, char** cursor);

// Converts a field as "%lf" does; a field that does not begin with a number
// leaves the target unchanged. Plain decimals take a faster route to the same
// double.
void convert_field(const char* field, double& target);

// The conversion through the C library's sscanf("%lf") itself.
void convert_field_literal(const char* field, double& target);
