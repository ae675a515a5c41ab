// Every input and output path of a run, derived from the option words.
#pragma once

#include <string>
#include <vector>

#include "common/text/options.h"

// Longest input path (200-byte buffer) and output path (500-byte buffer).
constexpr std::size_t max_input_path = 199;
constexpr std::size_t max_output_path = 499;

// The opt-in extras of a run, from the environment: per-cell distributions
// (ARBO_DISTRIBUTIONS=1), per-iteration totals by region (ARBO_REGIONS=PATH,
// brinmoor only) and the run record (ARBO_RUN_RECORD=PATH). All off: the run
// is the plain one, byte for byte.
struct RunExtras {
  bool distributions = false;
  std::string regions;  // the regions file: one line per area cell
  bool regions_exact = false;  // ARBO_REGIONS_EXACT=1: the chunk tool's summable totals
  std::string record;   // where the run record goes
};

RunExtras run_extras_from_environment();

struct RunPaths {
  std::string table;
  std::string covariates;
  std::string temperatures;
  // In opening order, indexed by season_output or density_output; the
  // extras' files, when on, after the standard ones.
  std::vector<std::string> outputs;
  int distributions = -1;  // index in outputs of the distributions file, or -1
  int regions = -1;        // of the region totals (brinmoor), or -1
};

// The output files of each program, in opening order.
namespace season_output {
enum : int { length = 0, length_sd = 1, R0 = 2, count = 3 };
}
namespace density_output {
enum : int { R0 = 0, R0_sd = 1, density = 2, density_sd = 3, count = 4 };
}
// The standard files, then the distributions and the region totals.
constexpr int max_output_files = 6;

RunPaths build_run_paths(const RunOptions& options, ProgramKind program, const RunExtras& extras = {});

// The files a run reads, which none of its outputs may be: the table, the
// covariates and the temperatures.
std::vector<std::string> run_inputs(const RunPaths& paths);

// Checks every path in the order of the file table; for the first one that is
// too long writes "error: path too long: %s\n" and returns 1.
int check_path_lengths(const RunPaths& paths);
