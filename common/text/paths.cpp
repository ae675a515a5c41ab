// Path layout: inputs below ../input_files/, outputs below ../exp/<species>/<area>/.
#include "common/text/paths.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Builds the names of a run's input and output files from its options and checks their lengths,
// without opening a file. The extras read from the environment go into build_run_paths, which
// appends their files after the standard ones and records their positions, and check_path_lengths
// then tests the finished set. The directory returned here ends in a slash, so file names are
// appended to it directly.
std::string exp_dir(const RunOptions& o) {
  return std::string("../exp/") + species_word(o.species) + "/" + o.area + "/";
}

// The limit leaves out the closing NUL: 199 characters fill a 200-byte buffer exactly, and a path
// of 200 is refused.
int refuse_if_long(const std::string& path, std::size_t limit) {
  if (path.size() <= limit) return 0;
  std::fprintf(stderr, "error: path too long: %s\n", path.c_str());
  return 1;
}

}  // namespace

RunExtras run_extras_from_environment() {
  // An unset variable and an empty one both become "", so the code below treats them alike.
  const auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  RunExtras extras;
  // Only the exact text "1" switches this on; "true" or "01" leaves it off.
  extras.distributions = value("ARBO_DISTRIBUTIONS") == "1";
  extras.regions = value("ARBO_REGIONS");
  extras.regions_exact = value("ARBO_REGIONS_EXACT") == "1";
  extras.record = value("ARBO_RUN_RECORD");
  return extras;
}

RunPaths build_run_paths(const RunOptions& o, ProgramKind program, const RunExtras& extras) {
  RunPaths p;
  const std::string area_dir = "../input_files/" + o.area + "/";
  p.table = std::string("../input_files/") + species_word(o.species) + "_alpha_w_k_m.txt";
  p.covariates = area_dir + "lm_clim_covariates_" + o.area + ".csv";
  p.temperatures = area_dir + "wc_temp_" + o.area + ".csv";
  const std::string out = exp_dir(o);
  const std::string disease = disease_word(o.disease);
  if (program == ProgramKind::season) {
    // The order must match the season_output indices, as the other branch must match
    // density_output: R0 is at 2 here but at 0 there.
    p.outputs = {out + "brinmoor_" + disease + ".txt", out + "brinmoor_" + disease + "_sd.txt",
                 out + "R0_" + disease + ".txt"};
  } else {
    p.outputs = {out + "R0_" + disease + ".txt", out + "R0_" + disease + "_sd.txt",
                 out + "density.txt", out + "density_sd.txt"};
  }
  if (extras.distributions) {
    // The size before the append is the new file's index: 3 for season, 4 for density.
    p.distributions = static_cast<int>(p.outputs.size());
    p.outputs.push_back(out + (program == ProgramKind::season ? "brinmoor_" : "R0_") + disease + "_dist.txt");
  }
  // A regions file has no effect on a density run. In a season run the index is 3, or 4 when the
  // distributions file precedes it.
  if (!extras.regions.empty() && program == ProgramKind::season) {
    p.regions = static_cast<int>(p.outputs.size());
    p.outputs.push_back(out + "brinmoor_" + disease + "_regions.txt");
  }
  return p;
}

int check_path_lengths(const RunPaths& p) {
  if (refuse_if_long(p.table, max_input_path) != 0) return 1;
  if (refuse_if_long(p.covariates, max_input_path) != 0) return 1;
  if (refuse_if_long(p.temperatures, max_input_path) != 0) return 1;
  for (const std::string& out : p.outputs) {
    if (refuse_if_long(out, max_output_path) != 0) return 1;
  }
  return 0;
}

std::vector<std::string> run_inputs(const RunPaths& paths) { return {paths.table, paths.covariates, paths.temperatures}; }
