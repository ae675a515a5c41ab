// Command-line pairing: only the shape of the line is checked here, never the
// option names or values.
#include "common/text/parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int parser(int argc, char** argv, char*** keys, char*** values, int* count) {
  if (argc <= 2) {
    std::fputs("parser: not enough parameters\n", stderr);
    return 1;
  }
  *keys = static_cast<char**>(std::calloc(static_cast<size_t>(argc), sizeof(char*)));
  if (*keys == nullptr) {
    std::fputs("parser: out of memory\n", stderr);
    return 1;
  }
  *values = static_cast<char**>(std::calloc(static_cast<size_t>(argc), sizeof(char*)));
  if (*values == nullptr) {
    std::fputs("parser: out of memory\n", stderr);
    return 1;
  }
  *count = 0;
  // i walks the arguments from the last one back in steps of two; argv[0] is
  // the program name and is never taken as a key.
  for (int i = argc - 1, j = 0; i > 0; i -= 2, ++j) {
    (*values)[j] = argv[i];
    if (i - 1 == 0 || argv[i - 1][0] != '-') {
      std::fputs("parser: wrong command line format\n", stderr);
      return 1;
    }
    (*keys)[j] = argv[i - 1];
    *count = j + 1;
  }
  return 0;
}

const char* get_value(char** keys, char** values, int count, const char* key) {
  const char* result = nullptr;
  for (int j = 0; j < count; ++j) {
    if (std::strcmp(keys[j], key) == 0) result = values[j];
  }
  return result;
}

void free_pairs(PairList& pairs) {
  std::free(pairs.keys);
  std::free(pairs.values);
  pairs = PairList{};
}
