// Reading grid cells from the covariate and temperature files in lockstep,
// and the validity test of a cell.
#include "common/text/cell_record.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using Covariates = std::array<double, 6>;
using Temps = std::array<double, 12>;

// One full temperature line with its line feed, so copies can be joined to supply several cells.
// The validity test at the end swaps leading fields by cutting it: substr(1) drops the "1",
// substr(3) drops "1", the tab and "2".
const std::string twelve = "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\n";
const Temps one_to_twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Holds one pair of streams and one record for a whole test. The record is deliberately not reset
// between reads, because several tests check which values survive from the previous cell. A test
// calls open before next or read.
class ReadCell : public testing::Test {
 protected:
  // Returns void because the fatal ASSERT macros can only be used in a function without a result.
  void open(const std::string& covariates, const std::string& temperatures) {
    files_.covariates = std::fopen(dir_.write("cov.csv", covariates).c_str(), "r");
    files_.temperatures = std::fopen(dir_.write("temp.csv", temperatures).c_str(), "r");
    ASSERT_NE(files_.covariates, nullptr);
    ASSERT_NE(files_.temperatures, nullptr);
  }
  // End of input and a read error both give false here; a test that must tell them apart calls
  // read and compares the status.
  bool next() { return read_cell(files_, cell_, unchecked()) == ReadStatus::cell; }
  ReadStatus read(Diagnostics& diag = unchecked()) { return read_cell(files_, cell_, diag); }
  // Also runs after a failed assertion and for tests that never call open, so a stream may still
  // be null, which fclose must not be given. The line buffers are kept in files_ from one read to
  // the next and are released only here.
  void TearDown() override {
    if (files_.covariates != nullptr) std::fclose(files_.covariates);
    if (files_.temperatures != nullptr) std::fclose(files_.temperatures);
    free_line(files_.covariate_line);
    free_line(files_.temperature_line);
  }

  TempDir dir_;
  AreaFiles files_;
  // Keep this directly before after_cell_: members are laid out in declaration order, so a write
  // past the end of the record lands in that array and shows up as a nonzero element.
  CellRecord cell_;
  std::array<double, 16> after_cell_{};  // must stay zero: nothing is written past the record
};

// Fixes the layout the other tests rely on: two leading fields, six covariates, then the
// population as the ninth field.
TEST_F(ReadCell, FieldPositions) {
  open("a\tb\t1\t2\t3\t4\t5\t6\t1000\n", twelve);
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.covariates, (Covariates{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cell_.population, 1000);
  EXPECT_EQ(cell_.monthly_temps, one_to_twelve);
  EXPECT_EQ(read(), ReadStatus::end);
}

// The nan and -inf in the two leading fields would make a cell invalid if they reached the record
// as a covariate or the first temperature, so the validity check also proves that they are
// skipped.
TEST_F(ReadCell, LeadingFieldsAndFieldsAfterPopulationIgnored) {
  open("nan\t-inf\t1\t2\t3\t4\t5\t6\t1000\t77\t88\n", twelve);
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.covariates, (Covariates{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cell_.population, 1000);
  EXPECT_TRUE(cell_is_valid(cell_, ProgramKind::season));
}

TEST_F(ReadCell, EmptyFieldShiftsTheRestLeft) {
  // Field 3 empty: covariates 1 takes field 4, population field 9.
  open("a\tb\t1\t\t3\t4\t5\t6\t7\t8\n"
       "a\tb\t10\t20\t30\t40\t50\t60\t500\n"
       "a\tb\t1\t\t3\t4\t5\t6\t7\n",
       twelve + twelve + twelve);
  // Adjacent tabs act as one separator. The line yields a, b, 1, 3, 4, 5, 6, 7, 8, so the six
  // covariates are 1, 3, 4, 5, 6, 7 and the 8 becomes the population.
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.covariates, (Covariates{1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(cell_.population, 8);
  // This full line sets the population to 500, so that the value kept by the third cell can be
  // told from the 8 of the first.
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.population, 500);
  // No field 9 after the shift: population keeps the previous cell's value.
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.covariates, (Covariates{1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(cell_.population, 500);
}

// With no previous cell to keep a value from, a missing population field leaves the zero of a
// fresh record.
TEST_F(ReadCell, PopulationStartsAtZero) {
  open("a\tb\t1\t2\t3\t4\t5\t6\n", twelve);
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.covariates, (Covariates{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cell_.population, 0);
}

TEST_F(ReadCell, UnsuppliedValuesKeepThePreviousCell) {
  open("a\tb\t1\t2\t3\t4\t5\t6\t1000\n"   // full cell
       "a\tb\tNA\t20\tx\n"                 // covariates 0 and 2 do not convert, 3.. absent
       "\n"                                // empty line: everything kept
       "a\tb\tNA\tabc\t\t\t\n",            // no number in any field
       twelve +
           "-1\t-2\tNA\t-4\t-5\t-6\t-7\t-8\t-9\t-10\t-11\n"  // 11 fields, the third no number
           "\n"
           "\t\t\t\n");
  ASSERT_TRUE(next());
  ASSERT_TRUE(next());
  // NA leaves covariate 0 at 1, 20 replaces the 2, and x leaves covariate 2 at 3; the absent
  // fields keep 4, 5, 6.
  EXPECT_EQ(cell_.covariates, (Covariates{1, 20, 3, 4, 5, 6}));
  EXPECT_EQ(cell_.population, 1000);
  // A field that is no number still uses up its position: NA keeps the 3 at index 2 while -4 goes
  // to index 3. The eleven fields leave the 12 at index 11 alone.
  EXPECT_EQ(cell_.monthly_temps, (Temps{-1, -2, 3, -4, -5, -6, -7, -8, -9, -10, -11, 12}));
  // Cells 3 and 4 supply no number at all. They still count as cells, since skipping an empty line
  // in one file would pair later lines with the wrong partner.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(next()) << "cell " << 3 + k;
    EXPECT_EQ(cell_.covariates, (Covariates{1, 20, 3, 4, 5, 6})) << "cell " << 3 + k;
    EXPECT_EQ(cell_.population, 1000) << "cell " << 3 + k;
    EXPECT_EQ(cell_.monthly_temps, (Temps{-1, -2, 3, -4, -5, -6, -7, -8, -9, -10, -11, 12})) << "cell " << 3 + k;
  }
  EXPECT_EQ(read(), ReadStatus::end);
}

TEST_F(ReadCell, ShortTemperatureLineOfTheFirstCellLeavesZero) {
  open("a\tb\t1\t2\t3\t4\t5\t6\t1000\n", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\n");
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.monthly_temps, (Temps{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
}

// The surplus must neither run past the record nor be taken as the start of the next cell, which
// is why the second line begins at 21 and has a thirteenth field of its own.
TEST_F(ReadCell, TemperatureFieldsAfterTheTwelfthIgnored) {
  open("a\tb\t1\t2\t3\t4\t5\t6\t1000\na\tb\t1\t2\t3\t4\t5\t6\t1000\n",
       "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16\t17\t18\t19\t20\n"
       "21\t22\t23\t24\t25\t26\t27\t28\t29\t30\t31\t32\t33\n");
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.monthly_temps, one_to_twelve);
  EXPECT_EQ(cell_.covariates, (Covariates{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cell_.population, 1000);
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.monthly_temps, (Temps{21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}));
  EXPECT_EQ(cell_.population, 1000);
  EXPECT_EQ(after_cell_, (std::array<double, 16>{}));
}

TEST_F(ReadCell, CovariateLineWithoutPartnerIsDropped) {
  open("a\tb\t1\t1\t1\t1\t1\t1\t100\n"
       "a\tb\t2\t2\t2\t2\t2\t2\t200\n"
       "a\tb\t3\t3\t3\t3\t3\t3\t300\n",
       twelve + "5\t5\t5\t5\t5\t5\t5\t5\t5\t5\t5\t5\n");
  ASSERT_TRUE(next());
  ASSERT_TRUE(next());
  EXPECT_EQ(read(), ReadStatus::end);
  // The third covariate line was read but nothing of it reached the record.
  EXPECT_EQ(cell_.covariates, (Covariates{2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(cell_.population, 200);
  EXPECT_EQ(cell_.monthly_temps, (Temps{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
  // Asking again after the end gives the end again, not a cell made from leftovers.
  EXPECT_EQ(read(), ReadStatus::end);
}

// The reverse of the test above: two temperature lines are left over, and the record keeps the
// only full cell.
TEST_F(ReadCell, ShorterCovariateFileEndsTheInput) {
  open("a\tb\t1\t1\t1\t1\t1\t1\t100\n", twelve + twelve + twelve);
  ASSERT_TRUE(next());
  EXPECT_EQ(read(), ReadStatus::end);
  EXPECT_EQ(cell_.population, 100);
}

TEST_F(ReadCell, EmptyFilesGiveNoCell) {
  open("", twelve);
  EXPECT_EQ(read(), ReadStatus::end);
}

// The first line of each file ends in a carriage return and the second in a tab. The last
// temperature changes from 12 to 13, so the second check cannot pass on a value kept from the
// first cell.
TEST_F(ReadCell, CarriageReturnAndTrailingTabIgnored) {
  open("a\tb\t1\t2\t3\t4\t5\t6\t1000\r\na\tb\t1\t2\t3\t4\t5\t6\t2000\t\n",
       "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\r\n1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t13\t\n");
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.population, 1000);
  EXPECT_EQ(cell_.monthly_temps, one_to_twelve);
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.population, 2000);
  EXPECT_EQ(cell_.monthly_temps[11], 13);
}

// End of file closes an unfinished last line, which still makes a full cell. A read error in the
// same place does not; see ReadErrorAfterTwoCellsIsNoEnd.
TEST_F(ReadCell, LastLinesWithoutLineFeed) {
  open("a\tb\t1\t2\t3\t4\t5\t6\t1000", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12");
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.population, 1000);
  EXPECT_EQ(cell_.monthly_temps, one_to_twelve);
  EXPECT_EQ(read(), ReadStatus::end);
}

TEST_F(ReadCell, LongLinesReadWhole) {
  // 20000 blanks before a field's number and a 30000-character junk field.
  const std::string blanks(20000, ' ');
  open("a\tb\t" + blanks + "1\t2\t3\t4\t5\t6\t1000\t" + std::string(30000, 'z') + "\na\tb\t7\t7\t7\t7\t7\t7\t7\n",
       "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t" + blanks + "11\t12\n" + twelve);
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.covariates, (Covariates{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cell_.population, 1000);
  EXPECT_EQ(cell_.monthly_temps, one_to_twelve);
  // The second cell shows that no remainder of the long first lines was taken for a line of its
  // own.
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.population, 7);
  EXPECT_EQ(read(), ReadStatus::end);
}

TEST_F(ReadCell, NulEndsTheLineText) {
  // The NUL is appended as a character because a literal containing it would be cut there when
  // converted to a string.
  open(std::string("a\tb\t1\t2\t3") + '\0' + "\t4\t5\t6\t1000\na\tb\t9\t9\t9\t9\t9\t9\t900\n", twelve + twelve);
  ASSERT_TRUE(next());
  // Only 1, 2, 3 stand before the NUL, so the remaining covariates and the population keep their
  // initial zero. The next cell starts after the line feed, not after the NUL.
  EXPECT_EQ(cell_.covariates, (Covariates{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(cell_.population, 0);
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.covariates, (Covariates{9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(cell_.population, 900);
}

// A directory opens for reading on Linux and fails at the first read (EISDIR).
TEST_F(ReadCell, DirectoryAsEitherFileIsAReadError) {
  for (const bool covariates_are_directory : {true, false}) {
    SCOPED_TRACE(covariates_are_directory ? "covariate file" : "temperature file");
    // Each round uses its own streams and buffers instead of the fixture's, so it has to close and
    // free them itself at the end of the loop body.
    AreaFiles files;
    files.covariate_path = covariates_are_directory ? dir_.path() : dir_.write("cov.csv", "a\tb\t1\t2\t3\t4\t5\t6\t7\n");
    files.temperature_path = covariates_are_directory ? dir_.write("temp.csv", twelve) : dir_.path();
    files.covariates = std::fopen(files.covariate_path.c_str(), "r");
    files.temperatures = std::fopen(files.temperature_path.c_str(), "r");
    ASSERT_NE(files.covariates, nullptr);
    ASSERT_NE(files.temperatures, nullptr);
    CellRecord cell;
    ReadStatus status = ReadStatus::cell;
    const std::string err = diagnostics_of([&](Diagnostics& d) { status = read_cell(files, cell, d); });
    EXPECT_EQ(status, ReadStatus::failed);
    EXPECT_EQ(err, "error reading file " + (covariates_are_directory ? files.covariate_path : files.temperature_path) + "\n");
    // When the temperature file is the directory, the covariate line is good and carries
    // population 7. Seeing 0 shows that a line is not stored until its partner has been read too.
    EXPECT_EQ(cell.population, 0) << "nothing of the covariate line reaches the record";
    std::fclose(files.covariates);
    std::fclose(files.temperatures);
    free_line(files.covariate_line);
    free_line(files.temperature_line);
  }
}

// A stream that hands out its text and then fails as a disk would (EIO).
struct FailingSource {
  std::string text;
  // Bytes handed out so far; once it equals text.size() the next read fails.
  std::size_t offset = 0;
};

// Read callback for fopencookie, where 0 would mean end of file and -1 an error, so the end of the
// text must return -1 with errno set. A request smaller than the rest gets only its size, and
// offset remembers where to go on.
ssize_t read_then_fail(void* cookie, char* buffer, std::size_t size) {
  FailingSource& source = *static_cast<FailingSource*>(cookie);
  if (source.offset == source.text.size()) {
    errno = EIO;
    return -1;
  }
  const std::size_t n = std::min(size, source.text.size() - source.offset);
  source.text.copy(buffer, n, source.offset);
  source.offset += n;
  return static_cast<ssize_t>(n);
}

TEST_F(ReadCell, ReadErrorAfterTwoCellsIsNoEnd) {
  open("", twelve + twelve + twelve);
  // Closes the empty file made by open before its stream is replaced; only the temperature side of
  // that call is used.
  std::fclose(files_.covariates);
  // Two full lines, then a third that stops after its fifth field with no line feed.
  FailingSource source{"a\tb\t1\t2\t3\t4\t5\t6\t100\na\tb\t1\t2\t3\t4\t5\t6\t200\na\tb\t1\t2\t3"};
  // Only the read callback is set. TearDown closes this stream after source has gone out of scope,
  // and with no close callback nothing is called on it then.
  files_.covariates = fopencookie(&source, "r", cookie_io_functions_t{read_then_fail, nullptr, nullptr, nullptr});
  ASSERT_NE(files_.covariates, nullptr);
  // Used only for the message; no file of this name is opened.
  files_.covariate_path = "../input_files/X/lm_clim_covariates_X.csv";
  ASSERT_TRUE(next());
  ASSERT_TRUE(next());
  EXPECT_EQ(cell_.population, 200);
  ReadStatus status = ReadStatus::cell;
  const std::string err = diagnostics_of([&](Diagnostics& d) { status = read(d); });
  EXPECT_EQ(status, ReadStatus::failed) << "a line cut short by the error is no cell";
  EXPECT_EQ(err, "error reading file ../input_files/X/lm_clim_covariates_X.csv\n");
  EXPECT_EQ(cell_.population, 200);
}

// A covariate "line" without end (/dev/zero) read under a limit of the
// address space: the line cannot be held.
TEST(ReadCellMemory, LineTooLongToHoldIsOutOfMemory) {
  if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit possible";
  TempDir dir;
  const std::string err_path = dir.path() + "/err.txt";
  const std::string temp_path = dir.write("temp.csv", twelve);
  // The child's result comes back as the status: 0 for the expected failure, and 3, 5 or 6 to tell
  // a failed redirection, a failed open and a wrong read status apart.
  const int status = run_limited_child(96, [&] {
    // The child's stderr goes to a file so that the parent can compare the message after the child
    // has ended.
    if (std::freopen(err_path.c_str(), "w", stderr) == nullptr) return 3;
    AreaFiles files;
    files.covariate_path = "/dev/zero";
    files.temperature_path = temp_path;
    files.covariates = std::fopen("/dev/zero", "r");
    files.temperatures = std::fopen(temp_path.c_str(), "r");
    if (files.covariates == nullptr || files.temperatures == nullptr) return 5;
    CellRecord cell;
    Diagnostics diag;
    const ReadStatus status = read_cell(files, cell, diag);
    std::fputs(diag.text.c_str(), stderr);
    std::fflush(stderr);
    return status == ReadStatus::failed ? 0 : 6;
  });
  EXPECT_EQ(status, 0);
  // Unlike a read error, this message names no file.
  EXPECT_EQ(read_file(err_path), "error: out of memory\n");
}

// cell_is_valid: one change to an otherwise valid record.
struct ValidityCase {
  const char* name;
  int covariate;  // index to change, or -1
  // The population is a single value without an index, so a flag selects it.
  bool population_changed;
  int month;  // index to change, or -1
  // Stored in the selected field; the case that changes nothing does not use it.
  double value;
  bool season_valid;
  bool density_valid;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ValidityCase& c, std::ostream* os) { *os << c.name; }

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();

// The cases fix these rules: covariates 0, 1, 3 and 4 fail on nan but may be infinite, while 2 and
// 5 may be nan. A nan population fails both programs, an infinite one only the season program. The
// first month is the odd one out, failing on either infinity but passing with nan; the changes to
// later months do not matter.
const ValidityCase validity_cases[] = {
    {"Unchanged", -1, false, -1, 0, true, true},
    {"Covariate0Nan", 0, false, -1, nan_v, false, false},
    {"Covariate1Nan", 1, false, -1, nan_v, false, false},
    {"Covariate2NanNotLooked", 2, false, -1, nan_v, true, true},
    {"Covariate3Nan", 3, false, -1, nan_v, false, false},
    {"Covariate4Nan", 4, false, -1, nan_v, false, false},
    {"Covariate5NanNotLooked", 5, false, -1, nan_v, true, true},
    {"Covariate0InfiniteValid", 0, false, -1, inf_v, true, true},
    {"Covariate3MinusInfiniteValid", 3, false, -1, -inf_v, true, true},
    {"PopulationNan", -1, true, -1, nan_v, false, false},
    {"PopulationInfinite", -1, true, -1, inf_v, false, true},
    {"PopulationMinusInfinite", -1, true, -1, -inf_v, false, true},
    {"PopulationZero", -1, true, -1, 0.0, true, true},
    {"PopulationNegative", -1, true, -1, -5.0, true, true},
    {"JanuaryInfinite", -1, false, 0, inf_v, false, false},
    {"JanuaryMinusInfinite", -1, false, 0, -inf_v, false, false},
    {"JanuaryNanValid", -1, false, 0, nan_v, true, true},
    {"FebruaryInfiniteValid", -1, false, 1, inf_v, true, true},
    {"DecemberNanValid", -1, false, 11, nan_v, true, true},
};

class CellIsValid : public testing::TestWithParam<ValidityCase> {};

TEST_P(CellIsValid, PerProgram) {
  const ValidityCase& c = GetParam();
  CellRecord cell;
  // A record valid for both programs, so a verdict of invalid can only come from the one change
  // made below.
  cell.covariates = {1, 2, 3, 250, 5, 6};
  cell.population = 1000;
  cell.monthly_temps.fill(20);
  if (c.covariate >= 0) cell.covariates[static_cast<std::size_t>(c.covariate)] = c.value;
  if (c.population_changed) cell.population = c.value;
  if (c.month >= 0) cell.monthly_temps[static_cast<std::size_t>(c.month)] = c.value;
  EXPECT_EQ(cell_is_valid(cell, ProgramKind::season), c.season_valid);
  EXPECT_EQ(cell_is_valid(cell, ProgramKind::density), c.density_valid);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, CellIsValid, testing::ValuesIn(validity_cases),
                         [](const testing::TestParamInfo<ValidityCase>& info) { return std::string(info.param.name); });

TEST_F(ReadCell, WordsFromTheFileDecideValidity) {
  // nan as field 2: missing data; nan as field 4 (covariates 2): valid;
  // inf as field 8: missing data only in the season program;
  // -inf as the first temperature: missing data; nan as the first: valid.
  open("a\tb\tnan\t2\t3\t4\t5\t6\t1000\n"
       "a\tb\t1\t2\tnan\t4\t5\t6\t1000\n"
       "a\tb\t1\t2\t3\t4\t5\t6\tinf\n"
       "a\tb\t1\t2\t3\t4\t5\t6\t1000\n"
       "a\tb\t1\t2\t3\t4\t5\t6\t1000\n"
       "a\tb\t1\t2\t3\t4\t5\t6\t1000\n",
       twelve + twelve + twelve + "-inf" + twelve.substr(1) + "nan" + twelve.substr(1) + "1\tinf" + twelve.substr(3));
  // The last three entries differ only in temperatures: -inf first is invalid, nan first is valid,
  // and inf as the second is valid. The word nan converts and is stored, unlike NA, which would
  // keep the old value; each line here supplies every field, so no verdict carries over to the
  // next cell.
  const bool season[] = {false, true, false, false, true, true};
  const bool density[] = {false, true, true, false, true, true};
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(next()) << "cell " << k;
    EXPECT_EQ(cell_is_valid(cell_, ProgramKind::season), season[k]) << "cell " << k;
    EXPECT_EQ(cell_is_valid(cell_, ProgramKind::density), density[k]) << "cell " << k;
  }
  EXPECT_EQ(read(), ReadStatus::end);
}

}  // namespace
