// The chunk range from the environment: whole numbers only, unset = the whole area.
#include "common/run/cell_range.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(CellRange, UnsetMeansTheWholeArea) {
  unsetenv("ARBO_FIRST_CELL");
  unsetenv("ARBO_CELL_COUNT");
  CellRange range;
  EXPECT_EQ(cell_range_from_environment(range), 0);
  EXPECT_EQ(range.first, 0);
  EXPECT_EQ(range.count, -1);
  // The same range object is used again, so both fields must be overwritten. A count of 0 is a
  // valid value, distinct from the -1 that stands for unset.
  setenv("ARBO_FIRST_CELL", "1940", 1);
  setenv("ARBO_CELL_COUNT", "0", 1);
  EXPECT_EQ(cell_range_from_environment(range), 0);
  EXPECT_EQ(range.first, 1940);
  EXPECT_EQ(range.count, 0);
}

TEST(CellRange, RefusesAnythingButAWholeNumber) {
  // Signs, blanks, trailing letters and a hex prefix are refused, as is a number too large for 64
  // bits. ARBO_FIRST_CELL stays valid, so the message can only concern the count.
  for (const char* text : {"", "-1", "+3", " 3", "3 ", "3x", "0x10", "99999999999999999999999"}) {
    setenv("ARBO_FIRST_CELL", "0", 1);
    setenv("ARBO_CELL_COUNT", text, 1);
    CellRange range;
    const std::string message = capture_stderr([&] { EXPECT_EQ(cell_range_from_environment(range), 1) << text; });
    EXPECT_EQ(message, std::string("error: ARBO_CELL_COUNT must be a whole number of 0 or more: ") + text + "\n");
  }
}

}  // namespace
