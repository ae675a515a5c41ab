// A run's settings: what the environment chooses and the iteration rows.
#include "common/run/run_settings.h"

#include <cstdlib>
#include <cstring>

// Turns environment and command words into a run's settings and gives access to the table's
// iteration rows, which are loaded elsewhere.
EvaluationMode evaluation_mode_from_environment() {
  const char* value = std::getenv("ARBO_EVALUATION");
  return value != nullptr && std::strcmp(value, "literal") == 0 ? EvaluationMode::literal : EvaluationMode::tabled;
}

int settings_from_words(int argc, char** argv, ProgramKind program, RunSettings& s) {
  s.program = program;
  s.extras = run_extras_from_environment();
  if (read_run_options(argc, argv, program, s.options) != 0) return 1;
  // Built only from accepted options; after a refusal s.paths is left as it was.
  s.paths = build_run_paths(s.options, program, s.extras);
  return 0;
}

int iteration_count(const RunSettings& s) { return static_cast<int>(s.table.rows.size()); }

// The index is not checked, and the reference lasts only while s.table is unchanged.
const ParamRow& iteration_row(const RunSettings& s, int i) { return s.table.rows[static_cast<std::size_t>(i)]; }
