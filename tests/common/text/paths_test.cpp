// The paths of a run and the refusal of a path longer than its buffer.
#include "common/text/paths.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Builds the options of a run from the three words that show up in the expected paths. The
// continent is fixed because no expected path depends on it.
RunOptions options(const std::string& area, SpeciesKind species, DiseaseKind disease) {
  RunOptions o;
  o.area = area;
  o.continent = ContinentKind::europe;
  o.species = species;
  o.disease = disease;
  return o;
}

// The paths a run opens, in the order it opens them, and the words entering them as given.
struct PathsCase {
  const char* name;
  const char* area;
  SpeciesKind species;
  DiseaseKind disease;
  ProgramKind program;
  std::string table, covariates, temperatures;
  // Three files for the season program and four for the density program; the position in the list
  // is the opening order.
  std::vector<std::string> outputs;
};

// Names the case in a failure message instead of printing the raw bytes of the struct.
void PrintTo(const PathsCase& c, std::ostream* os) { *os << c.name; }

class BuildRunPaths : public testing::TestWithParam<PathsCase> {};

// Comparing the whole outputs vector checks the number of files and their order together with the
// names.
TEST_P(BuildRunPaths, InOpeningOrder) {
  const PathsCase& c = GetParam();
  const RunPaths p = build_run_paths(options(c.area, c.species, c.disease), c.program);
  EXPECT_EQ(p.table, c.table);
  EXPECT_EQ(p.covariates, c.covariates);
  EXPECT_EQ(p.temperatures, c.temperatures);
  EXPECT_EQ(p.outputs, c.outputs);
}

// The area appears twice in the covariate and temperature paths, as directory and inside the file
// name, and is copied without any change of case or characters. The disease is part of the season
// and R0 names but not of density.txt and density_sd.txt. An empty area is not refused here: it
// leaves a double slash and a name such as wc_temp_.csv.
const PathsCase paths_cases[] = {
    {"SeasonProgram", "X", SpeciesKind::aegypti, DiseaseKind::deng, ProgramKind::season,
     "../input_files/aegypti_alpha_w_k_m.txt", "../input_files/X/lm_clim_covariates_X.csv",
     "../input_files/X/wc_temp_X.csv",
     {"../exp/aegypti/X/brinmoor_deng.txt", "../exp/aegypti/X/brinmoor_deng_sd.txt", "../exp/aegypti/X/R0_deng.txt"}},
    {"DensityProgram", "X", SpeciesKind::aegypti, DiseaseKind::deng, ProgramKind::density,
     "../input_files/aegypti_alpha_w_k_m.txt", "../input_files/X/lm_clim_covariates_X.csv",
     "../input_files/X/wc_temp_X.csv",
     {"../exp/aegypti/X/R0_deng.txt", "../exp/aegypti/X/R0_deng_sd.txt", "../exp/aegypti/X/density.txt",
      "../exp/aegypti/X/density_sd.txt"}},
    {"SeasonWordsVerbatim", "south_Area-2", SpeciesKind::albopictus, DiseaseKind::zika, ProgramKind::season,
     "../input_files/albopictus_alpha_w_k_m.txt",
     "../input_files/south_Area-2/lm_clim_covariates_south_Area-2.csv",
     "../input_files/south_Area-2/wc_temp_south_Area-2.csv",
     {"../exp/albopictus/south_Area-2/brinmoor_zika.txt", "../exp/albopictus/south_Area-2/brinmoor_zika_sd.txt",
      "../exp/albopictus/south_Area-2/R0_zika.txt"}},
    {"DensityWordsVerbatim", "Y", SpeciesKind::albopictus, DiseaseKind::chik, ProgramKind::density,
     "../input_files/albopictus_alpha_w_k_m.txt", "../input_files/Y/lm_clim_covariates_Y.csv",
     "../input_files/Y/wc_temp_Y.csv",
     {"../exp/albopictus/Y/R0_chik.txt", "../exp/albopictus/Y/R0_chik_sd.txt", "../exp/albopictus/Y/density.txt",
      "../exp/albopictus/Y/density_sd.txt"}},
    {"EmptyArea", "", SpeciesKind::aegypti, DiseaseKind::chik, ProgramKind::season,
     "../input_files/aegypti_alpha_w_k_m.txt", "../input_files//lm_clim_covariates_.csv",
     "../input_files//wc_temp_.csv",
     {"../exp/aegypti//brinmoor_chik.txt", "../exp/aegypti//brinmoor_chik_sd.txt", "../exp/aegypti//R0_chik.txt"}},
};

// The names from the table become test names, so they must stay unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, BuildRunPaths, testing::ValuesIn(paths_cases),
                         [](const testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.name); });

// A path of exactly n characters, recognisable by its first letter.
std::string path_of(char tag, std::size_t n) { return std::string(1, tag) + std::string(n - 1, 'x'); }

// Path lengths in characters, without the terminating zero, for one call of check_path_lengths.
// The texts themselves are made up by the test.
struct LengthCase {
  const char* name;
  std::size_t table, covariates, temperatures;
  std::vector<std::size_t> outputs;
  int result;
  int refused;  // -1 none, 0 table, 1 covariates, 2 temperatures, 3 + k output k
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class PathLengths : public testing::TestWithParam<LengthCase> {};

// When several paths are too long, only the first in checking order is reported: table,
// covariates, temperatures, then the outputs in their own order.
TEST_P(PathLengths, FirstTooLongPathInTableOrder) {
  const LengthCase& c = GetParam();
  RunPaths p;
  p.table = path_of('t', c.table);
  p.covariates = path_of('c', c.covariates);
  p.temperatures = path_of('w', c.temperatures);
  // Collects the paths in the order used by the refused index, so that index 4, for example, is
  // output 1.
  std::vector<std::string> all = {p.table, p.covariates, p.temperatures};
  for (std::size_t k = 0; k < c.outputs.size(); ++k) {
    // The outputs begin with the digits 0, 1, 2 and so on, and the inputs with t, c and w. The
    // message thus shows which path was refused even when two have the same length. A single digit
    // is enough for the four outputs at most in the table.
    p.outputs.push_back(path_of(static_cast<char>('0' + k), c.outputs[k]));
    all.push_back(p.outputs.back());
  }
  int result = -1;
  const std::string err = capture_stderr([&] { result = check_path_lengths(p); });
  EXPECT_EQ(result, c.result);
  if (c.refused < 0) {
    EXPECT_EQ(err, "");
  } else {
    // Exact equality also proves that a single message is written and that the path in it is not
    // shortened.
    EXPECT_EQ(err, "error: path too long: " + all[static_cast<std::size_t>(c.refused)] + "\n");
  }
}

// The longest accepted input path has 199 characters and the longest accepted output path 499; one
// more is refused. SecondOutputFirstTooLong shows the order: output 0 with 499 passes, output 1
// with 500 is refused as index 3 + 1 = 4, and the longer output 2 is not mentioned.
const LengthCase length_cases[] = {
    {"AllAtTheirLimits", 199, 199, 199, {499, 499, 499}, 0, -1},
    {"FourOutputsAtLimit", 199, 199, 199, {499, 499, 499, 499}, 0, -1},
    {"OutputMayExceedTheInputLimit", 10, 10, 10, {300, 499, 200}, 0, -1},
    {"TableOneOver", 200, 10, 10, {10, 10, 10}, 1, 0},
    {"TableBeforeEveryOther", 200, 250, 300, {600, 600, 600}, 1, 0},
    {"CovariatesOneOver", 199, 200, 10, {10, 10, 10}, 1, 1},
    {"CovariatesBeforeTemperatures", 199, 201, 300, {700, 10, 10}, 1, 1},
    {"TemperaturesOneOver", 199, 199, 200, {10, 10, 10}, 1, 2},
    {"TemperaturesBeforeOutputs", 10, 10, 260, {900, 900, 900}, 1, 2},
    {"FirstOutputOneOver", 10, 10, 10, {500, 10, 10}, 1, 3},
    {"SecondOutputFirstTooLong", 10, 10, 10, {499, 500, 900}, 1, 4},
    {"LastOfFourOutputs", 10, 10, 10, {499, 499, 499, 1000}, 1, 6},
};

INSTANTIATE_TEST_SUITE_P(Cases, PathLengths, testing::ValuesIn(length_cases),
                         [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// Ties the length check to paths that build_run_paths really makes. The covariate path is the
// longest input path, so it is the one that decides how long an area may be.
TEST(PathLengthsFromOptions, LongestAreaThatFitsAndOneMore) {
  // The covariate path holds the area twice: 39 + 2 * 80 = 199 characters.
  const std::string fits(80, 'a');
  const RunPaths ok = build_run_paths(options(fits, SpeciesKind::albopictus, DiseaseKind::deng), ProgramKind::season);
  ASSERT_EQ(ok.covariates.size(), 199u);
  std::string err = capture_stderr([&] { EXPECT_EQ(check_path_lengths(ok), 0); });
  EXPECT_EQ(err, "");

  const std::string over(81, 'a');
  const RunPaths bad =
      build_run_paths(options(over, SpeciesKind::albopictus, DiseaseKind::deng), ProgramKind::density);
  // One more letter in the area adds two characters, so the length jumps from 199 to 201 and never
  // equals 200. The density program is used this time; the limit on input paths is the same for
  // both programs.
  ASSERT_EQ(bad.covariates.size(), 201u);
  err = capture_stderr([&] { EXPECT_EQ(check_path_lengths(bad), 1); });
  EXPECT_EQ(err, "error: path too long: ../input_files/" + over + "/lm_clim_covariates_" + over + ".csv\n");
}

}  // namespace
