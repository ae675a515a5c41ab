// The shared start-up and end of a run, on a small directory tree: a run
// directory beside input_files/ and exp/<species>/<area>/.
#include "common/run/run_setup.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The area is at index 1; tests with another area replace that element in a copy.
const std::vector<std::string> standard_args = {"-a", "X", "-c", "europe", "-s", "albopictus", "-d", "deng"};

// The order is the order of opening, which the tests rely on when they use an index. The paths
// start from the run directory, so they work only while it is the working directory.
const std::vector<std::string> season_outputs = {
    "../exp/albopictus/X/brinmoor_deng.txt",
    "../exp/albopictus/X/brinmoor_deng_sd.txt",
    "../exp/albopictus/X/R0_deng.txt",
};
const std::vector<std::string> density_outputs = {
    "../exp/albopictus/X/R0_deng.txt",
    "../exp/albopictus/X/R0_deng_sd.txt",
    "../exp/albopictus/X/density.txt",
    "../exp/albopictus/X/density_sd.txt",
};

// Lets one test body serve both programs; the lists differ in length, so loops go by size().
const std::vector<std::string>& outputs_of(ProgramKind program) {
  return program == ProgramKind::season ? season_outputs : density_outputs;
}

// Field 0 holds the line's own number and field 5 that number modulo 30, so a test can tell from a
// row which line it came from.
std::string table_of(int lines) {
  std::string t;
  for (int i = 0; i < lines; ++i) t += std::to_string(i) + "\t0\t0\t0\t1.5\t" + std::to_string(i % 30) + "\t0.5\t15\n";
  return t;
}

// Runs inside <root>/run; the working directory is restored afterwards.
class RunTree : public testing::Test {
 protected:
  void SetUp() override {
    // Read before the change of directory, as TearDown needs the place the test began in.
    old_cwd_ = fs::current_path();
    fs::create_directories(root() / "run");
    fs::create_directories(root() / "input_files");
    fs::current_path(root() / "run");
  }
  // finish_run also runs after a failed start or after a test has already called it, so it must
  // cope with a run that has nothing open. The working directory is left before dir_ is destroyed
  // with the fixture.
  void TearDown() override {
    finish_run(run_);
    fs::current_path(old_cwd_);
  }

  fs::path root() const { return fs::path(dir_.path()); }
  // Paths relative to the run directory, as the programs use them.
  fs::path at(const std::string& relative) const { return root() / "run" / relative; }

  void write_table(int lines) { dir_.write("input_files/albopictus_alpha_w_k_m.txt", table_of(lines)); }
  void write_covariates(const std::string& area = "X") {
    dir_.write("input_files/" + area + "/lm_clim_covariates_" + area + ".csv", "a\tb\t1\t2\t3\t4\t5\t6\t100\n");
  }
  void write_temperatures(const std::string& area = "X") {
    dir_.write("input_files/" + area + "/wc_temp_" + area + ".csv", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\n");
  }
  void make_exp(const std::string& area = "X") { fs::create_directories(root() / "exp" / "albopictus" / area); }

  // Fills the fixture's run_, so that TearDown can close what a failing test leaves open. The -1
  // is neither of the two results the tests expect, and `err` is replaced on each call.
  int start(const std::vector<std::string>& args, ProgramKind program, std::string& err) {
    Argv a(args);
    int result = -1;
    err = capture_stderr([&] { result = start_run(a.argc(), a.argv(), program, run_); });
    return result;
  }

  TempDir dir_;
  fs::path old_cwd_;
  RunSetup run_;
};

// Uses WithParamInterface because RunTree already derives from testing::Test; TestWithParam would
// bring in a second Test base.
class RunTreeByProgram : public RunTree, public testing::WithParamInterface<ProgramKind> {};

TEST_P(RunTreeByProgram, EverythingInPlace) {
  const ProgramKind program = GetParam();
  write_table(202);
  write_covariates();
  write_temperatures();
  make_exp();
  // The old text makes the emptying visible further down; with missing files an empty output would
  // prove nothing.
  for (const std::string& out : outputs_of(program)) dir_.write("exp/albopictus/X/" + fs::path(out).filename().string(), "old\n");

  std::string err;
  ASSERT_EQ(start(standard_args, program, err), 0);
  EXPECT_EQ(err, "number of iterations: 2\n");
  EXPECT_EQ(run_.settings.options.area, "X");
  EXPECT_EQ(run_.settings.options.continent, ContinentKind::europe);
  EXPECT_EQ(run_.settings.options.species, SpeciesKind::albopictus);
  EXPECT_EQ(run_.settings.options.disease, DiseaseKind::deng);
  EXPECT_EQ(run_.settings.table.count, 202);
  EXPECT_EQ(iteration_count(run_), 2);
  // Field 0 of table line i holds i: iterations 0 and 1 take lines 0 and 200.
  EXPECT_EQ(iteration_row(run_, 0)[0], 0);
  EXPECT_EQ(iteration_row(run_, 1)[0], 200);
  // 200 % 30 is 20, so this checks a second field of the same line and not just its number.
  EXPECT_EQ(iteration_row(run_, 1)[5], 200 % 30);
  EXPECT_EQ(run_.settings.coefficients.intercept, -17.45971);
  EXPECT_NE(run_.reader.covariates, nullptr);
  EXPECT_NE(run_.reader.temperatures, nullptr);

  const std::vector<std::string>& expected = outputs_of(program);
  ASSERT_EQ(run_.outputs.files.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(run_.outputs.files[k].path, expected[k]);
    EXPECT_NE(run_.outputs.files[k].file, nullptr);
    EXPECT_TRUE(fs::exists(at(expected[k])));
    EXPECT_EQ(read_file(at(expected[k]).string()), "") << "opened for writing empties " << expected[k];
  }
  // Nothing was written, so the end is silent. It leaves no files in the list and null readers,
  // which is the state TearDown meets afterwards.
  err = capture_stderr([&] { EXPECT_EQ(finish_run(run_), 0); });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(run_.outputs.files.empty());
  EXPECT_EQ(run_.reader.covariates, nullptr);
  EXPECT_EQ(run_.reader.temperatures, nullptr);
}

// Which parts of the tree exist, and what start_run then writes.
struct StartCase {
  const char* name;
  // Each flag says whether that part of the tree is made; `exp` stands for the area's output
  // directory, not for its parent.
  bool table, covariates, temperatures, exp;
  std::string message;  // "%out" stands for the program's first output path
  int result;
};

// googletest finds this overload by itself and prints the case's name in its messages.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Only this message carries a prefix, and it is the only missing input that does not end the run:
// it goes on with 0 iterations.
const std::string missing_table = "readTables: error opening file ../input_files/albopictus_alpha_w_k_m.txt for reading\n";
const std::string no_covariates = "error opening file ../input_files/X/lm_clim_covariates_X.csv for reading\n";
const std::string no_temperatures = "error opening file ../input_files/X/wc_temp_X.csv for reading\n";

// The messages show the order of the start: table, iteration count, covariates, temperatures,
// outputs. The first failure after the table ends it, so with both area files missing only the
// covariates are named. The strings joined here must be defined above this table, as globals are
// initialised in the order of the file.
const StartCase start_cases[] = {
    {"AllPresent", true, true, true, true, "number of iterations: 2\n", 0},
    {"MissingTableRunGoesOn", false, true, true, true, missing_table + "number of iterations: 0\n", 0},
    {"MissingCovariates", true, false, true, true, "number of iterations: 2\n" + no_covariates, 1},
    {"CovariatesTriedBeforeTemperatures", true, false, false, true, "number of iterations: 2\n" + no_covariates, 1},
    {"NothingButTheTree", false, false, false, true, missing_table + "number of iterations: 0\n" + no_covariates, 1},
    {"MissingTemperatures", true, true, false, true, "number of iterations: 2\n" + no_temperatures, 1},
    {"MissingTableAndTemperatures", false, true, false, true,
     missing_table + "number of iterations: 0\n" + no_temperatures, 1},
    {"MissingOutputDirectory", true, true, true, false, "number of iterations: 2\nerror opening file %out for writing\n",
     1},
};

class StartTable : public RunTree, public testing::WithParamInterface<std::pair<StartCase, ProgramKind>> {};

TEST_P(StartTable, MessagesInOrderAndOutputsUntouched) {
  const StartCase& c = GetParam().first;
  const ProgramKind program = GetParam().second;
  const std::vector<std::string>& outputs = outputs_of(program);
  if (c.table) write_table(202);
  if (c.covariates) write_covariates();
  if (c.temperatures) write_temperatures();
  if (c.exp) {
    make_exp();
    // An earlier run's first output; the others do not exist yet.
    dir_.write("exp/albopictus/X/" + fs::path(outputs[0]).filename().string(), "earlier run\n");
  } else {
    // Only the species directory is made, so the area's directory is missing and the first output
    // cannot be opened.
    fs::create_directories(root() / "exp" / "albopictus");
  }

  std::string expected = c.message;
  // Only the case without an output directory has the placeholder; its four characters give way to
  // the program's first output path.
  const std::size_t at_out = expected.find("%out");
  if (at_out != std::string::npos) expected.replace(at_out, 4, outputs[0]);

  std::string err;
  EXPECT_EQ(start(standard_args, program, err), c.result);
  EXPECT_EQ(err, expected);

  // True when an area file was the reason for the failure. Without the output directory there is
  // no earlier output to read back.
  const bool area_failed = c.result != 0 && c.exp;
  if (area_failed) {
    EXPECT_EQ(read_file(at(outputs[0]).string()), "earlier run\n") << "an output was emptied";
    // The area files are opened before any output, so a missing one must leave the outputs that
    // did not exist uncreated.
    for (std::size_t k = 1; k < outputs.size(); ++k) {
      EXPECT_FALSE(fs::exists(at(outputs[k]))) << outputs[k] << " was created";
    }
  }
  if (!c.exp) {
    EXPECT_FALSE(fs::exists(root() / "exp" / "albopictus" / "X")) << "no directory is created";
  }
  // The table is read first, so its iterations are there even when a later step has failed.
  EXPECT_EQ(iteration_count(run_), c.table ? 2 : 0);
}

// Pairs each of the 8 cases with both programs, which gives 16 tests.
std::vector<std::pair<StartCase, ProgramKind>> start_params() {
  std::vector<std::pair<StartCase, ProgramKind>> v;
  for (const StartCase& c : start_cases) {
    v.emplace_back(c, ProgramKind::season);
    v.emplace_back(c, ProgramKind::density);
  }
  return v;
}

// The suffix keeps the names apart, as googletest does not accept two tests of one name in a
// suite.
std::string program_suffix(ProgramKind p) { return p == ProgramKind::season ? "_brinmoor" : "_calverin"; }

INSTANTIATE_TEST_SUITE_P(Cases, StartTable, testing::ValuesIn(start_params()),
                         [](const testing::TestParamInfo<std::pair<StartCase, ProgramKind>>& info) {
                           return std::string(info.param.first.name) + program_suffix(info.param.second);
                         });

TEST_P(RunTreeByProgram, OutputsOpenedInOrderUntilOneFails) {
  const ProgramKind program = GetParam();
  const std::vector<std::string>& outputs = outputs_of(program);
  write_table(2);
  write_covariates();
  write_temperatures();
  make_exp();
  // The second output cannot be opened for writing: a directory stands there.
  fs::create_directories(at(outputs[1]));

  std::string err;
  EXPECT_EQ(start(standard_args, program, err), 1);
  // Two lines are less than a full step of 200 but still give one iteration.
  EXPECT_EQ(err, "number of iterations: 1\nerror opening file " + outputs[1] + " for writing\n");
  EXPECT_TRUE(fs::exists(at(outputs[0]))) << "the first output is opened before the second";
}

TEST_P(RunTreeByProgram, TooLongPathRefusedBeforeAnythingIsRead) {
  const ProgramKind program = GetParam();
  // The fixed parts "../input_files/", "/lm_clim_covariates_" and ".csv" take 15, 20 and 4
  // characters, and the area appears twice: 39 + 2 * 81 = 201.
  const std::string area(81, 'q');  // covariate path of 201 characters
  // No table: reading it would add its own message.
  write_covariates(area);
  // Both area files exist under the long name, so the refusal can come only from the length and
  // not from a missing file.
  write_temperatures(area);
  make_exp(area);
  std::vector<std::string> args = standard_args;
  args[1] = area;

  std::string err;
  EXPECT_EQ(start(args, program, err), 1);
  EXPECT_EQ(err, "error: path too long: ../input_files/" + area + "/lm_clim_covariates_" + area + ".csv\n");
  EXPECT_TRUE(fs::is_empty(root() / "exp" / "albopictus" / area)) << "no output file is created";
  EXPECT_EQ(run_.reader.covariates, nullptr);
  EXPECT_EQ(run_.reader.temperatures, nullptr);
  EXPECT_TRUE(run_.outputs.files.empty());
}

// One character less in the area shortens the path by two: 39 + 2 * 80 = 199. With the test above
// this encloses the limit, as no area gives exactly 200.
TEST_P(RunTreeByProgram, LongestAcceptedAreaRuns) {
  const ProgramKind program = GetParam();
  const std::string area(80, 'q');  // covariate path of exactly 199 characters
  write_table(202);
  write_covariates(area);
  write_temperatures(area);
  make_exp(area);
  std::vector<std::string> args = standard_args;
  args[1] = area;
  std::string err;
  EXPECT_EQ(start(args, program, err), 0);
  EXPECT_EQ(err, "number of iterations: 2\n");
}

// There is no table here, so reading one would add its message to `err`; the exact comparison
// shows that the options are checked first.
TEST_P(RunTreeByProgram, OptionFaultStopsBeforeTheTable) {
  const ProgramKind program = GetParam();
  make_exp();
  std::string err;
  EXPECT_EQ(start({"-a", "X", "-c", "mars", "-s", "albopictus", "-d", "deng"}, program, err), 1);
  EXPECT_EQ(err, "continent not correct\n");
  // Asking for help also ends the start with 1, and the text goes to stderr like a fault.
  EXPECT_EQ(start({"-help", "X"}, program, err), 1);
  EXPECT_EQ(err, std::string(help_text(program)) + "\n");
  EXPECT_TRUE(fs::is_empty(root() / "exp" / "albopictus" / "X"));
}

INSTANTIATE_TEST_SUITE_P(Programs, RunTreeByProgram, testing::Values(ProgramKind::season, ProgramKind::density),
                         [](const testing::TestParamInfo<ProgramKind>& info) {
                           return std::string(info.param == ProgramKind::season ? "brinmoor" : "calverin");
                         });

// An output that is a link to /dev/full: the write error is noticed at the
// latest when the file is closed, and only that file is reported.
struct FullCase {
  const char* name;
  ProgramKind program;
  // Index into outputs_of(program), so it must stay below 3 for the season program and below 4 for
  // the density one.
  std::size_t full_output;
  std::size_t bytes;  // written to every output before finish_run
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class WriteFailure : public RunTree, public testing::WithParamInterface<FullCase> {};

TEST_P(WriteFailure, ReportedByFinishRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const FullCase& c = GetParam();
  const std::vector<std::string>& outputs = outputs_of(c.program);
  write_table(2);
  write_covariates();
  write_temperatures();
  make_exp();
  // Must be in place before the start, so that opening the output follows the link to the device.
  fs::create_symlink("/dev/full", at(outputs[c.full_output]));

  std::string err;
  ASSERT_EQ(start(standard_args, c.program, err), 0);
  ASSERT_EQ(run_.outputs.files.size(), outputs.size());
  // One byte less than asked for, since the line feed written after it makes up the full number.
  const std::string text(c.bytes - 1, 'r');
  for (OutputFile& out : run_.outputs.files) std::fprintf(out.file, "%s\n", text.c_str());

  int result = -1;
  // A small text is still in the buffer and fails only in this call; a large one has already
  // failed while it was written. Both must end in the same single message.
  err = capture_stderr([&] { result = finish_run(run_); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "error writing file " + outputs[c.full_output] + "\n");
  // The other outputs must hold their whole text, so the closing does not stop at the one that
  // failed.
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (k == c.full_output) continue;
    EXPECT_EQ(read_file(at(outputs[k]).string()), text + "\n") << outputs[k];
  }
}

// The sizes lie on both sides of a stream's buffer, and the failing file is the first, a middle or
// the last one.
const FullCase full_cases[] = {
    {"SeasonFileSmallWrite", ProgramKind::season, 0, 20},
    {"SeasonR0FileLargeWrite", ProgramKind::season, 2, 200000},
    {"DensityDeviationSmallWrite", ProgramKind::density, 1, 9},
    {"DensityLastFileLargeWrite", ProgramKind::density, 3, 100000},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailure, testing::ValuesIn(full_cases),
                         [](const testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

TEST(MonthlyLine, TwelveValuesTwoDecimalsTabSeparated) {
  const double inf = std::numeric_limits<double>::infinity();
  std::string line;
  // -0.004 rounds to zero but keeps its sign. 0.125 is exact in binary and lies halfway, so it
  // goes to the even digit, 0.12, while 12.3456 becomes 12.35.
  append_monthly_line(line, {0.0, 1.0, -0.004, 2.5, std::nan(""), inf, -inf, 0.125, 1e6, -1.5, 12.3456, 3.0});
  // The second call adds to the same string, which shows that earlier lines are kept and each call
  // ends its own with a line feed.
  append_monthly_line(line, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(line,
            "0.00\t1.00\t-0.00\t2.50\tnan\tinf\t-inf\t0.12\t1000000.00\t-1.50\t12.35\t3.00\n"
            "0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\n");
}

TEST(ValueLine, AsPrintfWritesItEvenForTheLargestValues) {
  // Written with %lf, this has 309 digits before the point, so the negative one takes 1 + 309 + 1
  // + 6 = 317 characters. A buffer meant for ordinary values would cut it; the 400 used for the
  // comparison hold it.
  const double largest = std::numeric_limits<double>::max();
  for (const char* format : {"%.1lf\n", "%lf\n", "%.2lf\t"}) {
    for (const double value : {0.0, -0.0, 2.55, -largest, largest, std::nan("")}) {
      // The string starts with one character to show that the function appends and does not
      // replace.
      std::string line = "x";
      append_value_line(line, format, value);
      char want[400];
      std::snprintf(want, sizeof want, format, value);
      EXPECT_EQ(line, std::string("x") + want) << format << " " << value;
    }
  }
}

}  // namespace
