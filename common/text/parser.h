// Splits the command line into key/value pairs and answers look-ups by key.
#pragma once

// Pairs are stored from the end of the command line backwards: pair 0 is the
// last key/value pair given. Keys and values point into argv itself.
struct PairList {
  char** keys = nullptr;
  char** values = nullptr;
  int count = 0;
};

// Returns 0 on success, 1 after printing one of its fixed messages. The arrays
// are handed to the caller as soon as they are allocated, also on failure.
int parser(int argc, char** argv, char*** keys, char*** values, int* count);

// The value of the last match in array order, that is of the first occurrence
// on the command line; nullptr when the key is absent.
const char* get_value(char** keys, char** values, int count, const char* key);

// Releases the two arrays of a pair list.
void free_pairs(PairList& pairs);
