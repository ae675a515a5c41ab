// The parameter table: one row per line, tab splitting, untouched columns
// stay 0, the iteration rows and the window length of a row.
#include "common/readfile.h"

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using Row = std::array<double, 8>;

struct TableCase {
  const char* name;
  std::string content;
  int count;
  std::vector<Row> rows;  // the first rows expected; the rest must stay 0
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TableCase. With it a failing case prints its name instead of the raw bytes of the struct.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class ReadTables : public testing::TestWithParam<TableCase> {};

TEST_P(ReadTables, RowsAndCount) {
  const TableCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("table.txt", c.content);
  // Sixteen rows are more than any case fills (the longest has three lines), so the comparison
  // below also covers rows past the end of the content.
  std::vector<ParamRow> rows(16, ParamRow{});
  // No case expects -1, so a count that was never assigned cannot pass for a result.
  int count = -1;
  const std::string err = capture_stderr([&] { count = readTables(rows, path.c_str(), 8, "\t"); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(count, c.count);
  // The loop below runs over the size the vector has after the call; a shrunken vector would
  // otherwise just mean fewer rows compared.
  ASSERT_GE(rows.size(), 16u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A short list such as {1, 3} leaves the other elements of the array at 0, so a case names
    // only its leading columns and the rest are still compared, exactly, against 0.
    const Row expected = r < c.rows.size() ? c.rows[r] : Row{};
    for (std::size_t f = 0; f < 8; ++f) {
      EXPECT_EQ(rows[r][f], expected[f]) << "row " << r << " field " << f;
    }
  }
}

const TableCase table_cases[] = {
    {"EmptyFile", "", 0, {}},
    {"OneFullLine", "1\t2\t3\t4\t5\t6\t7\t8\n", 1, {{1, 2, 3, 4, 5, 6, 7, 8}}},
    {"LastLineWithoutFeedCounts", "1\n2", 2, {{1}, {2}}},
    {"EmptyLineIsARowOfZeros", "1\t1\n\n3\t3\n", 3, {{1, 1}, {}, {3, 3}}},
    {"OnlyEmptyLines", "\n\n\n", 3, {}},
    {"TwoTabsInARow", "1\t\t3\n", 1, {{1, 3}}},
    {"LeadingTabsSkipped", "\t\t5\t6\n", 1, {{5, 6}}},
    {"TenFieldsKeepEight", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\n7\n", 2, {{1, 2, 3, 4, 5, 6, 7, 8}, {7}}},
    {"MissingColumnsStayZero", "1.5\t-2\n", 1, {{1.5, -2}}},
    {"NonNumberTakesItsColumnAndLeavesZero", "NA\t2\tx\t4\n", 1, {{0, 2, 0, 4}}},
    {"CarriageReturnIgnored", "1\t2\r\n3\t4\r\n", 2, {{1, 2}, {3, 4}}},
    {"NoHeaderSkipped", "a\tb\tc\n1\t2\t3\n", 2, {{}, {1, 2, 3}}},
    {"BlanksInsideFieldsAreNoSeparator", "1 2\t3\n", 1, {{1, 3}}},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTables, testing::ValuesIn(table_cases),
                         [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(ReadTablesFile, LongLineReadAsOneLine) {
  // Field 1 carries 60000 leading zeros: far more than any fixed buffer.
  TempDir dir;
  // The zeros and the 7 form one number, 7, followed by a 9 in field 2. A reader that cut the line
  // into pieces would count more than two rows or shift the 9.
  const std::string path = dir.write("table.txt", "3\t" + std::string(60000, '0') + "7\t9\n4\n");
  std::vector<ParamRow> rows(4, ParamRow{});
  EXPECT_EQ(readTables(rows, path.c_str(), 8, "\t"), 2);
  EXPECT_EQ(rows[0], (ParamRow{3, 7, 9, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rows[1], (ParamRow{4, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ReadTablesFile, ColumnsAndDelimitersAsRequested) {
  TempDir dir;
  const std::string path = dir.write("table.csv", "1,2;3,4,5\n");
  std::vector<ParamRow> rows(2, ParamRow{});
  // Either character of ",;" ends a field, and the 4 and 5 lie past the three columns asked for,
  // so they are dropped.
  EXPECT_EQ(readTables(rows, path.c_str(), 3, ",;"), 1);
  EXPECT_EQ(rows[0], (ParamRow{1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(ReadTablesFile, UnopenableFile) {
  TempDir dir;
  const std::string path = dir.path() + "/no/such/table.txt";
  std::vector<ParamRow> rows(2, ParamRow{});
  int result = 0;
  const std::string err = capture_stderr([&] { result = readTables(rows, path.c_str(), 8, "\t"); });
  // A failed open returns 1, the same value as a table of one line; only the message and the
  // untouched rows tell the two apart.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "readTables: error opening file " + path + " for reading\n");
  EXPECT_EQ(rows[0], ParamRow{});
}

TEST(ReadTablesFile, GrowsPastAShortTable) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 10; ++i) content += std::to_string(i) + "\t" + std::to_string(10 * i) + "\n";
  const std::string path = dir.write("table.txt", content);
  // Three rows for ten lines: the reader has to enlarge the caller's vector. Line i holds i and 10
  // * i, so a lost or overwritten row shows up at its index.
  std::vector<ParamRow> rows(3, ParamRow{});
  EXPECT_EQ(readTables(rows, path.c_str(), 8, "\t"), 10);
  ASSERT_GE(rows.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(rows[i][0], i) << i;
    EXPECT_EQ(rows[i][1], 10 * i) << i;
  }
}

TEST(LoadParamTable, ZeroFilledFullSizeTable) {
  TempDir dir;
  const std::string path = dir.write("table.txt", "0\t1\t2\t3\t4\t5.5\t6\t7\n");
  const ParamTable t = load_param_table(path.c_str());
  EXPECT_EQ(t.count, 1);
  // The table has at least 100000 rows even though the file has one line; the rows past the count
  // are zeros.
  ASSERT_GE(t.rows.size(), 100000u);
  EXPECT_EQ(t.rows[0], (ParamRow{0, 1, 2, 3, 4, 5.5, 6, 7}));
  EXPECT_EQ(t.rows[1], ParamRow{});
  EXPECT_EQ(t.rows[99999], ParamRow{});
  // Fields other than 5 hold their own index, so these values show which column each accessor
  // reads. window_days rounds the 5.5 of field 5 to 6.
  EXPECT_EQ(density_alpha(t.rows[0]), 4);
  EXPECT_EQ(logistic_slope(t.rows[0]), 6);
  EXPECT_EQ(logistic_midpoint(t.rows[0]), 7);
  EXPECT_EQ(window_days(t.rows[0]), 6);
}

TEST(LoadParamTable, MoreThanHundredThousandLinesKeepsEveryRow) {
  constexpr int lines = 100500;
  std::string content;
  // The longest line, for i = 100499, takes 15 bytes with its tabs and line feed, so 16 per line
  // avoids any reallocation.
  content.reserve(lines * 16);
  for (int i = 0; i < lines; ++i) content += std::to_string(i) + "\t1\t2\t3\t" + std::to_string(i % 7) + "\n";
  TempDir dir;
  const std::string path = dir.write("table.txt", content);
  const ParamTable t = load_param_table(path.c_str());
  EXPECT_EQ(t.count, lines);
  ASSERT_GE(t.rows.size(), static_cast<std::size_t>(lines));
  for (int i = 0; i < lines; ++i) {
    ASSERT_EQ(t.rows[i][0], i) << "row " << i;
    ASSERT_EQ(t.rows[i][4], i % 7) << "row " << i;
  }
  // Growing may leave spare rows after the last line; they must be zeros, like the unused rows of
  // a short table.
  for (std::size_t r = lines; r < t.rows.size(); ++r) ASSERT_EQ(t.rows[r], ParamRow{}) << "row " << r;

  const std::vector<int> it = iteration_rows(t.count);
  EXPECT_EQ(it.size(), 503u);  // (100500 - 2) / 200 + 1
  // 502 * 200 = 100400 is the last multiple of 200 below count - 1 = 100499.
  EXPECT_EQ(it.back(), 100400);
}

TEST(LoadParamTable, MissingFileGivesCountOne) {
  TempDir dir;
  const std::string path = dir.path() + "/absent.txt";
  ParamTable t;
  const std::string err = capture_stderr([&] { t = load_param_table(path.c_str()); });
  EXPECT_EQ(err, "readTables: error opening file " + path + " for reading\n");
  EXPECT_EQ(t.count, 1);
  // The count of 1 is the failed read's return value. Row 0 would need 0 < count - 1 = 0, so a
  // missing file leads to no iterations at all.
  EXPECT_TRUE(iteration_rows(t.count).empty());
}

struct IterationCase {
  int count;
  std::size_t iterations;
};

TEST(IterationRows, EveryTwoHundredthRowBelowCountMinusOne) {
  // The pairs straddle each step: for 201, row 200 is not below 200, which leaves one iteration;
  // for 202 it is below 201, which makes two. Counts of 1 or less, negative ones included, give
  // none.
  const IterationCase cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {201, 1},
                                 {202, 2}, {401, 2}, {402, 3}, {100000, 500}, {100001, 500}, {100002, 501}};
  for (const IterationCase& c : cases) {
    const std::vector<int> rows = iteration_rows(c.count);
    ASSERT_EQ(rows.size(), c.iterations) << "count " << c.count;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i], static_cast<int>(200 * i)) << "count " << c.count << " iteration " << i;
      EXPECT_LT(rows[i], c.count - 1) << "count " << c.count;
    }
  }
  const std::vector<int> full = iteration_rows(100000);
  EXPECT_EQ(full.front(), 0);
  EXPECT_EQ(full.back(), 99800);
}

struct WindowCase {
  double field5;
  int days;
};

TEST(WindowDays, RoundsHalfAwayFromZeroAndSaturates) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // At the edges, 2147483646.6 rounds up to INT_MAX itself, while 2147483647.5 would round past it
  // and is held there. -2147483647.4 rounds to one above INT_MIN, so it must not saturate.
  // Converting an out-of-range double or a NaN to int is undefined in C++, hence the limits and
  // the 0 for NaN.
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
