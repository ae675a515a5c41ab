// The four run options, their checks and the help texts of both programs.
#pragma once

#include <string>

enum class ContinentKind { europe, americas };
enum class SpeciesKind { aegypti, albopictus };
enum class DiseaseKind { chik, deng, zika };

// Which of the two programs is running; they differ in help text, output
// files and one validity rule.
enum class ProgramKind { season, density };

struct RunOptions {
  std::string area;  // never validated; may be empty
  ContinentKind continent = ContinentKind::europe;
  SpeciesKind species = SpeciesKind::albopictus;
  DiseaseKind disease = DiseaseKind::chik;
};

// The help text without its final line feed; it is written with "%s\n".
const char* help_text(ProgramKind program);

// The words as given on the command line (they enter the paths verbatim).
const char* species_word(SpeciesKind species);
const char* disease_word(DiseaseKind disease);

// Help, pairing, presence and value checks in their fixed order. Returns 0
// with `out` filled, or 1 after writing the message of the first fault; the
// caller then ends the run with status 1.
int read_run_options(int argc, char** argv, ProgramKind program, RunOptions& out);
