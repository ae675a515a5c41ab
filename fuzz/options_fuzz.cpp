// The argument parser and the option checks on arbitrary command lines: the
// input's bytes split at NUL bytes are the arguments, the first one the
// program name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text/options.h"
#include "common/text/parser.h"
#include "common/text/paths.h"
#include "fuzz/harness.h"

namespace {

// An argument vector whose strings each sit in their own allocation of exact
// size, so that reading past one is caught.
struct OwnedArgv {
  // Each entry but the last is a malloc block that free_argv releases; the struct has no
  // destructor, so dropping it without that call leaks them.
  std::vector<char*> pointers;  // argc entries and a final nullptr
  int argc() const { return static_cast<int>(pointers.size()) - 1; }
  char** argv() { return pointers.data(); }
};

// Adjacent NULs give an empty argument: "a\0\0b" becomes "a", "" and "b", argc 3. Empty input
// leaves just the nullptr, so argc is 0 and even the program name is absent.
OwnedArgv make_argv(const std::string& bytes) {
  OwnedArgv a;
  std::size_t start = 0;
  // A final NUL ends the last argument; it does not start an empty one.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    // One byte more than the word for its terminator, and no slack beyond it.
    char* word = static_cast<char*>(std::malloc(end - start + 1));
    if (word == nullptr) fuzz_fail("out of memory");
    std::memcpy(word, bytes.data() + start, end - start);
    word[end - start] = '\0';
    a.pointers.push_back(word);
    start = end + 1;
  }
  a.pointers.push_back(nullptr);
  return a;
}

void free_argv(OwnedArgv& a) {
  // The closing nullptr is passed to free too, which ignores it.
  for (char* word : a.pointers) std::free(word);
}

// The pairing rule: an odd argc above 2 whose arguments 1, 3, 5, ... begin with '-'.
bool pairs_well(int argc, char** argv) {
  if (argc <= 2 || argc % 2 == 0) return false;
  for (int i = 1; i < argc; i += 2) {
    // An empty argument has NUL as its first character, so it fails here without a read past its
    // end.
    if (argv[i][0] != '-') return false;
  }
  return true;
}

// Calls parser directly and compares its status, outputs and pair order with pairs_well and the
// positions in argv.
void check_parser(int argc, char** argv) {
  char** keys = nullptr;
  char** values = nullptr;
  // A value no pair count can take, so an untouched output can be told from a count of 0.
  int count = -7;
  const int result = parser(argc, argv, &keys, &values, &count);
  fuzz_check((result == 0) == pairs_well(argc, argv), "parser accepts other command lines than the pairing rule");
  if (argc <= 2) {
    fuzz_check(keys == nullptr && values == nullptr && count == -7, "parser touched its outputs on a short line");
    return;
  }
  fuzz_check(keys != nullptr && values != nullptr, "parser handed back no arrays");
  // Above two arguments the arrays are expected even from a refused line, which may hold fewer
  // pairs; just an accepted one must hold them all.
  fuzz_check(count >= 0 && count <= (argc - 1) / 2, "pair count out of range");
  if (result == 0) fuzz_check(count == (argc - 1) / 2, "an accepted line lost pairs");
  for (int j = 0; j < count; ++j) {
    // Pairs are stored from the end of the line: with argc 5, j = 0 is argv[3] and argv[4], j = 1
    // is argv[1] and argv[2]. Pointers are compared, not text, so the entries must be argv's own
    // strings.
    fuzz_check(keys[j] == argv[argc - 2 - 2 * j] && values[j] == argv[argc - 1 - 2 * j], "pair out of place");
    fuzz_check(get_value(keys, values, count, keys[j]) != nullptr, "a stored key is not found");
  }
  // Only the two arrays are freed; their strings belong to the OwnedArgv.
  std::free(keys);
  std::free(values);
}

bool is_help_word(const char* w) {
  return std::strcmp(w, "-h") == 0 || std::strcmp(w, "--help") == 0 || std::strcmp(w, "-help") == 0;
}

// The value of the key's first occurrence on an accepted command line.
const char* first_value(int argc, char** argv, const char* key) {
  // For "-a x -a y" this gives x, although the parser's arrays hold that pair last.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], key) == 0) return argv[i + 1];
  }
  return nullptr;
}

bool word_in(const char* word, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (std::strcmp(word, w) == 0) return true;
  }
  return false;
}

// Rebuilds the accept or refuse decision from argv alone, compares it with read_run_options, then
// checks the stored options and the path length test.
void check_options(int argc, char** argv, ProgramKind program) {
  RunOptions out;
  const int result = read_run_options(argc, argv, program, out);
  // A lone pair such as "-h x" satisfies the pairing rule, so help needs its own exclusion; with
  // more pairs a leading help word is no longer special here.
  bool ok = !(argc - 1 < 2 || (argc - 1 == 2 && is_help_word(argv[1]))) && pairs_well(argc, argv);
  const char* area = ok ? first_value(argc, argv, "-a") : nullptr;
  const char* continent = ok ? first_value(argc, argv, "-c") : nullptr;
  const char* species = ok ? first_value(argc, argv, "-s") : nullptr;
  const char* disease = ok ? first_value(argc, argv, "-d") : nullptr;
  // The null tests come first because word_in hands its word to strcmp.
  ok = ok && area != nullptr && continent != nullptr && species != nullptr && disease != nullptr &&
       word_in(continent, {"europe", "americas"}) && word_in(species, {"aegypti", "albopictus"}) &&
       word_in(disease, {"chik", "deng", "zika"});
  fuzz_check((result == 0) == ok, "option checks accept other command lines than the rules");
  if (result != 0) return;
  fuzz_check(out.area == area, "area differs");
  // One comparison settles both continents, since an accepted line has one of just two words.
  fuzz_check((out.continent == ContinentKind::americas) == (std::strcmp(continent, "americas") == 0), "continent differs");
  fuzz_check(std::strcmp(species_word(out.species), species) == 0, "species differs");
  fuzz_check(std::strcmp(disease_word(out.disease), disease) == 0, "disease differs");

  const RunPaths paths = build_run_paths(out, program);
  // A path exactly at its limit still counts as short enough.
  bool short_enough = paths.table.size() <= max_input_path && paths.covariates.size() <= max_input_path &&
                      paths.temperatures.size() <= max_input_path;
  for (const std::string& p : paths.outputs) short_enough = short_enough && p.size() <= max_output_path;
  fuzz_check((check_path_lengths(paths) == 0) == short_enough, "path length check differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The three checks share one vector, so it is freed after the last of them.
  OwnedArgv a = make_argv(std::string(reinterpret_cast<const char*>(data), size));
  check_parser(a.argc(), a.argv());
  check_options(a.argc(), a.argv(), ProgramKind::season);
  check_options(a.argc(), a.argv(), ProgramKind::density);
  free_argv(a);
  return 0;
}
