// Start-up checks shared by both programs: every fault has one fixed message
// and ends the run with status 1.
#include "common/text/options.h"

#include <cstdio>
#include <cstring>

#include "common/text/parser.h"

namespace {

// Turns the command line into a RunOptions, or writes a message and reports status 1.
// read_run_options deals with help and too few arguments first, then has parser pair up the words,
// and check_pairs looks up the four keys and maps their words to enum values. species_word and
// disease_word go the other way, from enum value to word, for use in the paths.
void print_help(ProgramKind program) { std::fprintf(stderr, "%s\n", help_text(program)); }

bool is_help_word(const char* word) {
  return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0 ||
         std::strcmp(word, "-help") == 0;
}

// The match is exact and case-sensitive, so "Europe" is refused; on a refusal out keeps its
// earlier value. The species and disease parsers below behave alike.
bool parse_continent(const char* word, ContinentKind& out) {
  if (std::strcmp(word, "europe") == 0) { out = ContinentKind::europe; return true; }
  if (std::strcmp(word, "americas") == 0) { out = ContinentKind::americas; return true; }
  return false;
}

bool parse_species(const char* word, SpeciesKind& out) {
  if (std::strcmp(word, "aegypti") == 0) { out = SpeciesKind::aegypti; return true; }
  if (std::strcmp(word, "albopictus") == 0) { out = SpeciesKind::albopictus; return true; }
  return false;
}

bool parse_disease(const char* word, DiseaseKind& out) {
  if (std::strcmp(word, "chik") == 0) { out = DiseaseKind::chik; return true; }
  if (std::strcmp(word, "deng") == 0) { out = DiseaseKind::deng; return true; }
  if (std::strcmp(word, "zika") == 0) { out = DiseaseKind::zika; return true; }
  return false;
}

// Presence and value checks on a successfully parsed pair list.
int check_pairs(const PairList& p, RunOptions& out) {
  // Just these four keys are looked up, so a pair with another key, such as "-x 1", passes without
  // a message.
  const char* area = get_value(p.keys, p.values, p.count, "-a");
  const char* continent = get_value(p.keys, p.values, p.count, "-c");
  const char* species = get_value(p.keys, p.values, p.count, "-s");
  const char* disease = get_value(p.keys, p.values, p.count, "-d");
  // All presence checks come before any value check.
  if (area == nullptr) { std::fputs("Specify the area!\n", stderr); return 1; }
  if (continent == nullptr) { std::fputs("Specify the continent!\n", stderr); return 1; }
  if (species == nullptr) { std::fputs("Specify the mosquito species!\n", stderr); return 1; }
  if (disease == nullptr) { std::fputs("Specify the disease!\n", stderr); return 1; }
  // Each value is stored as soon as it is accepted, so after a return of 1 out may be partly
  // filled: a bad disease word leaves the new continent and species in it.
  if (!parse_continent(continent, out.continent)) {
    std::fputs("continent not correct\n", stderr);
    return 1;
  }
  if (!parse_species(species, out.species)) {
    std::fputs("mosquito species not correct\n", stderr);
    return 1;
  }
  if (!parse_disease(disease, out.disease)) {
    std::fputs("disease not correct\n", stderr);
    return 1;
  }
  out.area = area;
  return 0;
}

}  // namespace

const char* help_text(ProgramKind program) {
  if (program == ProgramKind::season) {
    return "\nhelp Brinmoor:\n  -a [area of interest] -c [continent] -s [mosquito species] -d [disease]\n";
  }
  return "\nhelp Calverin:\n -a [area of interest] -c [continent] -s [mosquito species] -d [disease]\n";
}

const char* species_word(SpeciesKind species) {
  return species == SpeciesKind::aegypti ? "aegypti" : "albopictus";
}

const char* disease_word(DiseaseKind disease) {
  switch (disease) {
    case DiseaseKind::chik: return "chik";
    case DiseaseKind::deng: return "deng";
    case DiseaseKind::zika: return "zika";
  }
  // Reached only by a value outside the enumerators; the switch returns for each named one.
  return "";
}

int read_run_options(int argc, char** argv, ProgramKind program, RunOptions& out) {
  // A help word counts only as the first of exactly two arguments.
  if (argc - 1 < 2 || (argc - 1 == 2 && is_help_word(argv[1]))) {
    // A lone "-h" lands here through the count test and "-h x" through the help word, while "-h x
    // -a b" goes on to the parser, where -h is an ordinary key.
    print_help(program);
    return 1;
  }
  PairList pairs;
  // Pairing runs from the end of the line, so "-a x -c" fails: "-c" is taken as a value and "x",
  // in the key position, has no dash.
  if (parser(argc, argv, &pairs.keys, &pairs.values, &pairs.count) != 0) {
    // The parser may fail after allocating one or both arrays, so they are released on this path
    // too.
    free_pairs(pairs);
    std::fputs("parser: syntax error\n", stderr);
    print_help(program);
    return 1;
  }
  const int status = check_pairs(pairs, out);
  // The arrays can go now: out.area is a string of its own and the other options are enum values.
  free_pairs(pairs);
  return status;
}
