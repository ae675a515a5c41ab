// A general reader of one text line of any length into a growing buffer.
#pragma once

#include <cstdio>

// Result of get_line.
constexpr int line_with_feed = 3;      // a line ended by a line feed, not empty
constexpr int line_empty = 1;          // a line feed right away (or a leading NUL)
constexpr int line_last_no_feed = 2;   // a last line without line feed, not empty
constexpr int line_end_of_file = 0;    // nothing read
constexpr int line_out_of_memory = -1; // no buffer is handed back

// Reads one line without its line feed into a fresh buffer of 501 bytes that
// grows in steps of 500; the caller owns *buffer and frees it with free().
int get_line(char** buffer, std::FILE* stream);
