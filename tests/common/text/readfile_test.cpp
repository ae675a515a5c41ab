// The parameter table: one row per line, tab splitting, untouched columns
// stay 0, the iteration rows and the window length of a row.
#include "common/text/readfile.h"

#include <climits>
#include <cstring>
#include <random>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <new>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using Row = std::array<double, 8>;

// The content of a table file and the rows it must give. The content is a std::string so that it
// can hold NUL bytes.
struct TableCase {
  const char* name;
  std::string content;
  // Serves as both the expected return value and the expected number of rows, which agree only
  // because the test keeps every line.
  int count;
  std::vector<Row> rows;  // the first rows expected; the rest must stay 0
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class ReadTables : public testing::TestWithParam<TableCase> {};

// Stride 1 keeps every line, so each line's conversion is seen.
TEST_P(ReadTables, RowsAndCount) {
  const TableCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("table.txt", c.content);
  // Old rows full of nines: a row that survives the call, or a field that is not reset to 0, shows
  // up as a 9.
  std::vector<ParamRow> rows(3, ParamRow{{9, 9, 9, 9, 9, 9, 9, 9}});
  long long count = -1;
  const std::string err = capture_stderr([&] { count = readTables(rows, path.c_str(), 8, "\t", 1); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(count, c.count);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.count)) << "one row per line, earlier contents dropped";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows beyond those listed in the case are expected to be all zeros, so a case need not spell
    // out its empty lines.
    const Row expected = r < c.rows.size() ? c.rows[r] : Row{};
    for (std::size_t f = 0; f < 8; ++f) {
      EXPECT_EQ(rows[r][f], expected[f]) << "row " << r << " field " << f;
    }
  }
}

// A run of tabs counts as one separator, so "1\t\t3" puts 3 in column 1, not column 2. A field
// that is no number still uses up its column: "NA\t2" gives 0 and 2. Of the field "1 2" only the
// leading 1 is converted. Contents with a NUL give their length explicitly, since a plain literal
// would be cut at the first one. In NulEndsTheTextNotTheLine the 45 after the NUL is dropped, but
// the line still runs to its feed and 56 starts the next row.
const TableCase table_cases[] = {
    {"EmptyFile", "", 0, {}},
    {"OneFullLine", "1\t2\t3\t4\t5\t6\t7\t8\n", 1, {{1, 2, 3, 4, 5, 6, 7, 8}}},
    {"LastLineWithoutFeedCounts", "1\n2", 2, {{1}, {2}}},
    {"EmptyLineIsARowOfZeros", "1\t1\n\n3\t3\n", 3, {{1, 1}, {}, {3, 3}}},
    {"OnlyEmptyLines", "\n\n\n", 3, {}},
    {"TwoTabsInARow", "1\t\t3\n", 1, {{1, 3}}},
    {"LeadingTabsSkipped", "\t\t5\t6\n", 1, {{5, 6}}},
    {"TenFieldsKeepEight", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\n7\n", 2, {{1, 2, 3, 4, 5, 6, 7, 8}, {7}}},
    {"EighthFieldEndsAtItsTab", "1\t2\t3\t4\t5\t6\t7\t8.5\t\t9e9\n", 1, {{1, 2, 3, 4, 5, 6, 7, 8.5}}},
    {"MissingColumnsStayZero", "1.5\t-2\n", 1, {{1.5, -2}}},
    {"NonNumberTakesItsColumnAndLeavesZero", "NA\t2\tx\t4\n", 1, {{0, 2, 0, 4}}},
    {"CarriageReturnIgnored", "1\t2\r\n3\t4\r\n", 2, {{1, 2}, {3, 4}}},
    {"NoHeaderSkipped", "a\tb\tc\n1\t2\t3\n", 2, {{}, {1, 2, 3}}},
    {"BlanksInsideFieldsAreNoSeparator", "1 2\t3\n", 1, {{1, 3}}},
    {"NulEndsTheTextNotTheLine", std::string("12\t3\0\t45\n56\n", 12), 2, {{12, 3}, {56}}},
    {"NulInTheLastLineWithoutFeed", std::string("1\n\0", 3), 2, {{1}, {}}},
    {"LoneNulLine", std::string("\0\n2\n", 4), 2, {{}, {2}}},
    {"OnlyCarriageReturns", "\r\r\n\r", 2, {}},
};

// Passes the case names on as test names; they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTables, testing::ValuesIn(table_cases),
                         [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// The plain reader of whole lines and sscanf, as the block reader must match it.
long long reference_read(const std::string& path, std::vector<ParamRow>& rows, int columns,
                         const char* delimiters, int stride) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr);
  // A function with a return value cannot use ASSERT_NE, so the failure is recorded above and the
  // function leaves by hand before the null stream is used.
  if (file == nullptr) return -1;
  const long long count = read_table_lines(file, path.c_str(), rows, columns, delimiters, stride);
  // read_table_lines leaves the stream open; closing it is the job of whoever opened it.
  std::fclose(file);
  return count;
}

// Compares the stored bytes because == would not do: it calls 0.0 and -0.0 equal, and a NaN
// unequal to itself.
bool same_bits(const ParamRow& a, const ParamRow& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

// Writes the content once and reads it with both readers, using the same columns, delimiters and
// stride. The plain reader's result is the expectation, so callers need no hand-written rows. The
// text in what identifies the input in a failure.
void expect_as_reference(const std::string& content, int columns, const char* delimiters, int stride,
                         const std::string& what) {
  TempDir dir;
  const std::string path = dir.write("table.txt", content);
  std::vector<ParamRow> expected;
  std::vector<ParamRow> rows;
  const long long expected_count = reference_read(path, expected, columns, delimiters, stride);
  const long long count = readTables(rows, path.c_str(), columns, delimiters, stride);
  EXPECT_EQ(count, expected_count) << what;
  // Fatal, since the loop uses one index for both vectors.
  ASSERT_EQ(rows.size(), expected.size()) << what;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_TRUE(same_bits(rows[r], expected[r])) << what << ", row " << r;
  }
}

// Odd spellings of numbers: signed zero, NaN, hexadecimal, and exponents or signs with nothing
// after them. Two lines of eight fields each, with no values written down here, because the C
// library's own conversion decides what is right.
TEST(ReadTablesFile, WordsSignsAndLibraryQuirksAsTheCLibrary) {
  expect_as_reference("nan\t-inf\t+.5\t0x10\t1e+\t-0\t 7\t3.\n1e\t-\t.\tinfin\t1..2\t2.5e-\t0x1p\t  \n", 8, "\t", 1,
                      "words");
}

// Random bytes from the characters that matter, split into lines of every
// kind: the block reader must give the plain reader's rows bit for bit.
TEST(ReadTablesFile, RandomTablesAsThePlainReader) {
  // Repeated characters make digits, tabs and line feeds more frequent. The explicit NUL at the
  // end is part of the choice; the "- 1" below leaves out only the zero that the compiler appends
  // to the literal.
  const char alphabet[] = "0123456789012345.-+eExXnaifNA \t\t\t\t\r\n\n\0";
  // A fixed seed gives the same 300 tables in each run, so a trial number in a failure can be
  // reproduced.
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    std::string content;
    const int length = static_cast<int>(random() % 3000);
    for (int i = 0; i < length; ++i) content += alphabet[random() % (sizeof alphabet - 1)];
    const int stride = 1 + static_cast<int>(random() % 5);
    // Ranges from 0 to 9, so requests for no column at all and for more than the usual eight are
    // covered.
    const int columns = static_cast<int>(random() % 10);
    expect_as_reference(content, columns, "\t", stride, "trial " + std::to_string(trial));
  }
}

// Kept lines that straddle the reader's 1 MiB blocks at every offset near a
// boundary, with the field parts, the NUL and the line feed on either side.
TEST(ReadTablesFile, LinesAcrossBlockBoundaries) {
  constexpr std::size_t block = table_block_size;
  const std::string kept = std::string("-1.25\t\t2.5\t3\t4\t5\t6\t7\t8.75\t9\r\n");
  // The kept line starts at byte block - 18 + shift and has 29 bytes. With shift 0 the boundary
  // splits it after 18 bytes, with shift 18 it starts exactly on the boundary, and with larger
  // shifts the boundary falls in the feeds and blanks before it.
  for (std::size_t shift = 0; shift < 40; ++shift) {
    // Line 0 pads to just before the boundary; lines 1 and 2 are dropped, 3 is kept.
    std::string content = "5\t" + std::string(block - 24 + shift, ' ') + "\n\n\t\n" + kept;
    content += std::string("9\t9") + '\0' + "\t9\n";
    expect_as_reference(content, 8, "\t", 3, "shift " + std::to_string(shift));
  }
}

// The value must still come out as 7 in column 1, followed by 9, with the next line read as row 1.
// A reader that cut the line at some length would give a wrong value or an extra row.
TEST(ReadTablesFile, LongLineReadAsOneLine) {
  // Field 1 carries 60000 leading zeros: far more than any fixed buffer.
  TempDir dir;
  const std::string path = dir.write("table.txt", "3\t" + std::string(60000, '0') + "7\t9\n4\n");
  std::vector<ParamRow> rows;
  EXPECT_EQ(readTables(rows, path.c_str(), 8, "\t", 1), 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ParamRow{3, 7, 9, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rows[1], (ParamRow{4, 0, 0, 0, 0, 0, 0, 0}));
}

// The delimiter argument is a set of single characters, not one separator text: both the comma and
// the semicolon split. Fields 4 and 5 are beyond the three columns asked for and leave zeros.
TEST(ReadTablesFile, ColumnsAndDelimitersAsRequested) {
  TempDir dir;
  const std::string path = dir.write("table.csv", "1,2;3,4,5\n");
  std::vector<ParamRow> rows;
  EXPECT_EQ(readTables(rows, path.c_str(), 3, ",;", 1), 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (ParamRow{1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(ReadTablesFile, UnopenableFile) {
  TempDir dir;
  const std::string path = dir.path() + "/no/such/table.txt";
  // Two rows are put in beforehand so that the final check proves the failed call emptied the
  // vector.
  std::vector<ParamRow> rows(2, ParamRow{});
  long long result = 0;
  const std::string err = capture_stderr([&] { result = readTables(rows, path.c_str(), 8, "\t", 200); });
  // A failure returns 1, the same value as a table of one line, so the return value alone does not
  // tell them apart.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "readTables: error opening file " + path + " for reading\n");
  EXPECT_TRUE(rows.empty());
}

// On Linux a directory can be opened for reading and fails only at the first read. That gives a
// different message from a file that cannot be opened, but the same result of 1 and no rows.
TEST(ReadTablesFile, DirectoryIsAReadError) {
  TempDir dir;
  std::vector<ParamRow> rows(2, ParamRow{});
  long long result = 0;
  const std::string err = capture_stderr([&] { result = readTables(rows, dir.path().c_str(), 8, "\t", 200); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "readTables: error reading file " + dir.path() + "\n");
  EXPECT_TRUE(rows.empty());
}

TEST(ReadTablesFile, EveryStrideThLineKeptTheLastToo) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 10; ++i) content += std::to_string(i) + "\t" + std::to_string(10 * i) + "\n";
  const std::string path = dir.write("table.txt", content);
  std::vector<ParamRow> rows;
  EXPECT_EQ(readTables(rows, path.c_str(), 8, "\t", 3), 10);
  ASSERT_EQ(rows.size(), 4u);  // lines 0, 3, 6, 9
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rows[k][0], 3 * k) << k;
    EXPECT_EQ(rows[k][1], 30 * k) << k;
  }
}

// The last line is counted but is no iteration row, so two lines give one row. The field values
// differ, which shows which index an accessor reads: 4, 6 and 7 directly, and field 5 rounded from
// 5.5 to 6.
TEST(LoadParamTable, IterationRowsOnly) {
  TempDir dir;
  const std::string path = dir.write("table.txt", "0\t1\t2\t3\t4\t5.5\t6\t7\nlast\n");
  const ParamTable t = load_param_table(path.c_str());
  EXPECT_EQ(t.count, 2);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0], (ParamRow{0, 1, 2, 3, 4, 5.5, 6, 7}));
  EXPECT_EQ(density_alpha(t.rows[0]), 4);
  EXPECT_EQ(logistic_slope(t.rows[0]), 6);
  EXPECT_EQ(logistic_midpoint(t.rows[0]), 7);
  EXPECT_EQ(window_days(t.rows[0]), 6);
}

TEST(LoadParamTable, MoreThanHundredThousandLinesKeepsEveryIterationRow) {
  constexpr int lines = 100500;
  std::string content;
  content.reserve(lines * 16);
  for (int i = 0; i < lines; ++i) content += std::to_string(i) + "\t1\t2\t3\t" + std::to_string(i % 7) + "\n";
  TempDir dir;
  const std::string path = dir.write("table.txt", content);
  const ParamTable t = load_param_table(path.c_str());
  EXPECT_EQ(t.count, lines);
  ASSERT_EQ(t.rows.size(), 503u);  // (100500 - 2) / 200 + 1
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    ASSERT_EQ(t.rows[k][0], 200.0 * k) << "iteration " << k;
    ASSERT_EQ(t.rows[k][4], (200 * k) % 7) << "iteration " << k;
  }
  EXPECT_EQ(t.rows.back()[0], 100400);
}

TEST(LoadParamTable, MissingFileGivesCountOne) {
  TempDir dir;
  const std::string path = dir.path() + "/absent.txt";
  ParamTable t;
  const std::string err = capture_stderr([&] { t = load_param_table(path.c_str()); });
  EXPECT_EQ(err, "readTables: error opening file " + path + " for reading\n");
  // The count of 1 comes from the failed read. Iteration rows lie below count - 1, here 0, so a
  // missing file leads to no iterations.
  EXPECT_EQ(t.count, 1);
  EXPECT_TRUE(t.rows.empty());
}

struct IterationCase {
  int count;
  std::size_t iterations;
};

// A table of `count` lines, line i holding i: the kept rows show their lines.
TEST(LoadParamTable, EveryTwoHundredthRowBelowCountMinusOne) {
  const IterationCase cases[] = {{0, 0},     {1, 0},      {2, 1},       {3, 1},      {201, 1},    {202, 2},
                                 {401, 2},   {402, 3},    {100000, 500}, {100001, 500}, {100002, 501}};
  TempDir dir;
  for (const IterationCase& c : cases) {
    std::string content;
    for (int i = 0; i < c.count; ++i) content += std::to_string(i) + "\n";
    const ParamTable t = load_param_table(dir.write("table.txt", content).c_str());
    EXPECT_EQ(t.count, c.count);
    ASSERT_EQ(t.rows.size(), c.iterations) << "count " << c.count;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      EXPECT_EQ(t.rows[i][0], 200.0 * i) << "count " << c.count << " iteration " << i;
      EXPECT_LT(t.rows[i][0], c.count - 1) << "count " << c.count;
    }
  }
}

TEST(LoadParamTable, TenMillionEmptyLines) {
  TempDir dir;
  const std::string path = dir.write("table.txt", std::string(10000000, '\n'));
  const ParamTable t = load_param_table(path.c_str());
  EXPECT_EQ(t.count, 10000000);
  ASSERT_EQ(t.rows.size(), 50000u);
  EXPECT_EQ(t.rows.back(), ParamRow{});
}

// A table past the byte limit is one without end: reading stops there, as
// itself (not as a lack of memory, which a real one is); up to the limit it is a table.
TEST(ReadTablesFile, ATableLongerThanTheLimitIsOneWithoutEnd) {
  TempDir dir;
  const std::string content = std::string(999, '\n') + "1\t2\n";  // 1003 bytes
  const std::string path = dir.write("table.txt", content);
  // The limit must hold whatever the block size: with 7 bytes it is reached after many small
  // blocks, with the normal size inside the first.
  for (const std::size_t block : {std::size_t{7}, table_block_size}) {
    std::vector<ParamRow> rows;
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_table_stream(file, "t", rows, 8, "\t", 1, block, 1003), 1000);
    // The same stream is read twice; rewind returns to the start and clears the end-of-file state
    // left by the first read.
    std::rewind(file);
    EXPECT_EQ(read_table_stream(file, "t", rows, 8, "\t", 1, block, 1002), table_without_end);
    // The first read left 1000 rows in the vector, so this shows that reaching the limit discards
    // them.
    EXPECT_TRUE(rows.empty());
    std::fclose(file);
  }
}

// The device delivers NUL bytes and never a line feed or an end, so only the byte limit can stop
// the reader. No message is printed; the caller learns of it from the return value, or from
// is_without_end on a loaded table.
TEST(ReadTablesFile, DevZeroStopsAtTheLimit) {
  std::vector<ParamRow> rows;
  const std::string err =
      capture_stderr([&] { EXPECT_EQ(readTables(rows, "/dev/zero", 8, "\t", 200), table_without_end); });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(is_without_end(load_param_table("/dev/zero")));
}

struct WindowCase {
  double field5;
  int days;
};

TEST(WindowDays, RoundsHalfAwayFromZeroAndSaturates) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Halves move away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN gives 0, and values outside
  // the int range stop at INT_MAX or INT_MIN, because converting them directly would be undefined.
  // The entries near 2147483647 sit on both sides of that edge: 2147483646.4 still rounds down to
  // 2147483646, while 2147483646.6 reaches INT_MAX by rounding alone.
  const WindowCase cases[] = {
      {7.0, 7},
      {0.0, 0},
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},
      {-0.5, -1},
      {-2.5, -3},
      {2.4999999999999996, 2},
      {0.49999999999999994, 0},  // adding 0.5 and truncating would give 1
      {-0.49999999999999994, 0},
      {29.7, 30},
      {-3.2, -3},
      {std::nan(""), 0},
      {-std::nan(""), 0},
      {inf, INT_MAX},
      {-inf, INT_MIN},
      {1e300, INT_MAX},
      {-1e300, INT_MIN},
      {2147483646.6, INT_MAX},
      {2147483647.0, INT_MAX},
      {2147483647.5, INT_MAX},
      {4294967296.0, INT_MAX},
      {-2147483648.4, INT_MIN},
      {-2147483648.5, INT_MIN},
      {-2147483647.4, -2147483647},
      {2147483646.4, 2147483646},
  };
  for (const WindowCase& c : cases) {
    ParamRow row{};
    row[5] = c.field5;
    EXPECT_EQ(window_days(row), c.days) << "field 5 = " << c.field5;
  }
}

}  // namespace
