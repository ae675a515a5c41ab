// Regions files as the run reads them (the refusals, each one line, and the
// accepted forms), and totals by hand: which cells count at which threshold.
#include "common/run/region_totals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace {

// An empty line is valid and gives -1, for a cell without a region. Leading zeros are accepted, so
// "007" gives 7.
TEST(RegionTotals, RegionLines) {
  const std::pair<const char*, int> good[] = {{"", -1}, {"0", 0}, {"7", 7}, {"007", 7}, {"65535", 65535}};
  for (const auto& [text, want] : good) {
    // -2 is a result no good line has, so a call that returned true without setting the region
    // would be noticed.
    int region = -2;
    EXPECT_TRUE(parse_region_line(text, region)) << text;
    EXPECT_EQ(region, want) << text;
  }
  // The whole line must be digits and at most 65535. 65536 is the first number too large, and
  // signs, spaces, a point or a carriage return are refused even beside a valid number.
  for (const char* bad : {"65536", "-1", " 3", "3 ", "1.0", "3\r", "a", "+4", "100000"}) {
    int region = 0;
    EXPECT_FALSE(parse_region_line(bad, region)) << bad;
  }
}

TEST(RegionTotals, BadFilesAreOneLine) {
  TempDir dir;
  // Made ahead of the table because its case has no content to write and would otherwise be a
  // second missing file.
  mkdir((dir.path() + "/a_directory").c_str(), 0755);
  struct Case {
    const char* name;
    const char* content;  // nullptr: not written
    long long area_cells;
    std::string message;
  };
  // In the cases with a faulty line the number of lines equals the area's cells, so the message
  // can come only from the line. In the last three cases each line is valid and only the count is
  // wrong.
  const Case cases[] = {
      {"missing", nullptr, 3, "error opening file DIR/missing for reading\n"},
      {"a_directory", nullptr, 3, "error: regions file DIR/a_directory is not a regular file\n"},
      {"letters", "1\nx\n2\n", 3, "error: regions file DIR/letters line 2 is not a region number from 0 to 65535 or empty\n"},
      {"too_big", "65536\n", 1, "error: regions file DIR/too_big line 1 is not a region number from 0 to 65535 or empty\n"},
      {"crlf", "1\r\n2\r\n", 2, "error: regions file DIR/crlf line 1 is not a region number from 0 to 65535 or empty\n"},
      {"long_line", "1\n123456789012345678901234567890\n", 2,
       "error: regions file DIR/long_line line 2 is not a region number from 0 to 65535 or empty\n"},
      {"short", "1\n2\n", 3, "error: regions file DIR/short has 2 lines for the area's 3 cells\n"},
      {"long", "1\n2\n3\n4\n", 3, "error: regions file DIR/long has 4 lines for the area's 3 cells\n"},
      {"empty", "", 3, "error: regions file DIR/empty has 0 lines for the area's 3 cells\n"},
  };
  for (const Case& c : cases) {
    const std::string path = c.content != nullptr ? dir.write(c.name, c.content) : dir.path() + "/" + c.name;
    RegionTotals t;
    int status = 0;
    std::string message = capture_stderr([&] { status = open_region_totals(path, 0, c.area_cells, 2, t); });
    // The directory differs from run to run, so its path is replaced by DIR before comparing. The
    // loop handles messages that name it more than once.
    for (std::size_t at; (at = message.find(dir.path())) != std::string::npos;) message.replace(at, dir.path().size(), "DIR");
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    // Also called after a failed opening, so closing has to accept totals in whatever state the
    // refusal left them.
    close_region_totals(t);
  }
}

TEST(RegionTotals, TotalsByHand) {
  TempDir dir;
  // Five cells: regions 4, none, 2, 4, 2; the last line has no line feed.
  const std::string path = dir.write("regions", "4\n\n2\n4\n2");
  RegionTotals t;
  // The arguments after the path are the first cell, the cells of the area and the iterations;
  // each cell below therefore brings two levels, or none.
  ASSERT_EQ(open_region_totals(path, 0, 5, 2, t), 0);
  std::string message;
  // Levels per iteration: 0 none, 1 (>= 1 day), 2 (>= 30), 3 (>= 90).
  EXPECT_EQ(add_cell_to_regions(t, 100.5, {3, 1}, message), 0);
  // The number is large on purpose: added to any region by mistake, it would show in the totals.
  EXPECT_EQ(add_cell_to_regions(t, 1e6, {3, 3}, message), 0);  // no region: counted nowhere
  EXPECT_EQ(add_cell_to_regions(t, 20, {2, 0}, message), 0);
  // An empty list adds nothing but still uses up its line of the file. Without that the next cell
  // would be counted in region 4 and not in region 2.
  EXPECT_EQ(add_cell_to_regions(t, 0, {}, message), 0);  // not simulated
  EXPECT_EQ(add_cell_to_regions(t, 30.25, {1, 2}, message), 0);
  // A sixth cell has no line.
  EXPECT_EQ(add_cell_to_regions(t, 50, {1, 1}, message), 1);
  // Cells are numbered from 1 in the message, so the one after the fifth is cell 6.
  EXPECT_EQ(message, "error: regions file " + path + " has no line for cell 6\n");
  // Comes after the last cell and before the writing, the same order as in the test of the parts
  // below.
  settle_region_totals(t);
  std::FILE* out = std::tmpfile();
  write_region_totals(out, t, false);
  std::rewind(out);
  char text[400] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  // Each row holds the region, then for each iteration the people at level 1 or more, 2 or more
  // and 3, and the cells at level 1 or more. Region 2 in the first iteration has 20 people at
  // level 2 and 30.25 at level 1: 50.25, 20, 0 and 2 cells. In the second only the 30.25 count, at
  // level 2: 30.25, 30.25, 0 and 1 cell.
  EXPECT_EQ(std::string(text, got),
            "2\t50.25\t20\t0\t2\t30.25\t30.25\t0\t1\n"
            "4\t100.5\t100.5\t100.5\t1\t100.5\t0\t0\t1\n");
  close_region_totals(t);
}

TEST(RegionTotals, StartsAtTheRangeAndSumsParts) {
  TempDir dir;
  const std::string path = dir.write("regions", "1\n1\n2\n1\n");
  RegionTotals whole, first, second;
  std::string message;
  ASSERT_EQ(open_region_totals(path, 0, 4, 1, whole), 0);
  // With -1 for the area's cells the file's length is not compared, so the four lines pass
  // although this part adds only two cells.
  ASSERT_EQ(open_region_totals(path, 0, -1, 1, first), 0);
  // Starts at cell 2, counted from 0, so its first cell takes the third line, which is region 2.
  ASSERT_EQ(open_region_totals(path, 2, -1, 1, second), 0);
  // Region 1 gets 11, 12.125 and 1e18. Doubles near 1e18 lie 128 apart, so a plain sum would drop
  // the small numbers, and the order of adding could change the result.
  const double people[4] = {11, 12.125, 13, 1e18};
  for (int k = 0; k < 4; ++k) ASSERT_EQ(add_cell_to_regions(whole, people[k], {1}, message), 0);
  for (int k = 0; k < 2; ++k) ASSERT_EQ(add_cell_to_regions(first, people[k], {1}, message), 0);
  for (int k = 2; k < 4; ++k) ASSERT_EQ(add_cell_to_regions(second, people[k], {1}, message), 0);
  // Each part in its exact form, read back and summed, gives the whole.
  RegionTotals sum;
  settle_region_totals(whole);
  // Takes each part the way separate runs would hand it on: settled, written in the exact form,
  // read back and added to a sum that starts empty.
  for (RegionTotals* part : {&first, &second}) {
    settle_region_totals(*part);
    std::FILE* f = std::tmpfile();
    write_region_totals(f, *part, true);
    std::rewind(f);
    RegionTotals back;
    ASSERT_TRUE(read_exact_region_totals(f, back));
    std::fclose(f);
    ASSERT_TRUE(add_region_totals(sum, back));
  }
  const auto text_of = [](const RegionTotals& t) {
    std::FILE* f = std::tmpfile();
    write_region_totals(f, t, false);
    std::rewind(f);
    char text[200] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    return std::string(text, got);
  };
  EXPECT_EQ(text_of(sum), text_of(whole));
  // Region 1 has three cells and region 2 one. All are at level 1, so the two higher columns are
  // 0.
  EXPECT_EQ(text_of(whole), "1\t1e+18\t0\t0\t3\n2\t13\t0\t0\t1\n");
  // `sum` and the totals read back were not opened on a regions file, so only these three are
  // closed.
  for (RegionTotals* t : {&whole, &first, &second}) close_region_totals(*t);
}

}  // namespace
