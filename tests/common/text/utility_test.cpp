// get_line: one line per call into a fresh, growing buffer, and its results.
#include "common/text/utility.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// The result of one get_line call: 0 at the end of the file, 1 for an empty line, 2 for a last
// line without a feed, 3 for a line with one. Text after a stored NUL is not visible here.
struct Read {
  int result;
  std::string text;  // the stored bytes up to the terminating zero
};

// Calls get_line until it returns 0 (or too often); every buffer is checked
// to be handed back and is released.
std::vector<Read> read_all(const std::string& content) {
  TempDir dir;
  std::FILE* stream = std::fopen(dir.write("in.txt", content).c_str(), "rb");
  EXPECT_NE(stream, nullptr);
  std::vector<Read> reads;
  if (stream == nullptr) return reads;
  // The cap ends the loop even if the end of the file is never reported; the surplus reads then
  // fail the comparison.
  for (int calls = 0; calls < 50; ++calls) {
    char* buffer = nullptr;
    const int result = get_line(&buffer, stream);
    EXPECT_NE(buffer, nullptr) << "call " << calls;
    reads.push_back({result, buffer != nullptr ? std::string(buffer) : std::string("<null>")});
    // The caller owns the buffer after any result, including 0, so it is freed before the loop is
    // left.
    std::free(buffer);
    // Tested after the read is stored, which is why the expected lists end with {0, ""}.
    if (result == line_end_of_file || result == line_out_of_memory) break;
  }
  std::fclose(stream);
  return reads;
}

// Needed by EXPECT_EQ, which compares the two vectors element by element.
bool operator==(const Read& a, const Read& b) { return a.result == b.result && a.text == b.text; }
void PrintTo(const Read& r, std::ostream* os) {
  *os << "{" << r.result << ", \"" << (r.text.size() > 40 ? r.text.substr(0, 40) + "..." : r.text) << "\" ("
      << r.text.size() << " bytes)}";
}

struct LineCase {
  const char* name;
  std::string content;
  std::vector<Read> reads;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class GetLine : public testing::TestWithParam<LineCase> {};

TEST_P(GetLine, ResultsAndContent) {
  const LineCase& c = GetParam();
  EXPECT_EQ(read_all(c.content), c.reads);
}

// These strings must be defined before line_cases: objects in one file are initialised in order of
// definition, and the table copies them.
const std::string x500(500, 'x');
const std::string y501(501, 'y');
const std::string z1000(1000, 'z');
const std::string w1001(1001, 'w');
const std::string v1200(1200, 'v');
const std::string u5000(5000, 'u');

// The buffer grows by 500 bytes at a time, so lengths of 500 and 1000 fill it exactly and 501 and
// 1001 need one step more. A leading NUL makes a line look empty: with a feed the result is 1,
// without one it is 0, the same as the end of the file.
const LineCase line_cases[] = {
    {"EmptyStream", "", {{0, ""}}},
    {"SingleLineFeed", "\n", {{1, ""}, {0, ""}}},
    {"LineWithFeed", "abc\n", {{3, "abc"}, {0, ""}}},
    {"LastLineWithoutFeed", "abc", {{2, "abc"}, {0, ""}}},
    {"Sequence", "a\n\nbc", {{3, "a"}, {1, ""}, {2, "bc"}, {0, ""}}},
    {"CarriageReturnStored", "ab\r\n\r\n", {{3, "ab\r"}, {3, "\r"}, {0, ""}}},
    {"LeadingNulCountsAsEmpty", std::string("\0abc\n", 5), {{1, ""}, {0, ""}}},
    {"LeadingNulAtEndCountsAsNothing", std::string("\0abc", 4), {{0, ""}}},
    {"NulInsideStillALine", std::string("a\0b\nc\n", 6), {{3, "a"}, {3, "c"}, {0, ""}}},
    // Growth: 501 bytes hold 500 characters; then 1001, 1501, ...
    {"FiveHundredFitTheFirstBuffer", x500 + "\n" + x500, {{3, x500}, {2, x500}, {0, ""}}},
    {"FiveHundredOneGrowOnce", y501 + "\n" + y501, {{3, y501}, {2, y501}, {0, ""}}},
    {"ThousandFitTheSecondBuffer", z1000 + "\n", {{3, z1000}, {0, ""}}},
    {"ThousandOneGrowTwice", w1001 + "\n" + w1001, {{3, w1001}, {2, w1001}, {0, ""}}},
    {"TwelveHundred", v1200 + "\nab\n", {{3, v1200}, {3, "ab"}, {0, ""}}},
    {"FiveThousand", u5000, {{2, u5000}, {0, ""}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, GetLine, testing::ValuesIn(line_cases),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(GetLineBytes, EveryByteButTheLineFeedIsStored) {
  TempDir dir;
  // The length is given because the text holds a NUL; without it the string would be just "a".
  const std::string line("a\0b\r\t", 5);
  std::FILE* stream = std::fopen(dir.write("in.txt", line + "\n").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char* buffer = nullptr;
  EXPECT_EQ(get_line(&buffer, stream), line_with_feed);
  ASSERT_NE(buffer, nullptr);
  // Compares by length, since a string comparison would stop at the NUL and miss the three bytes
  // after it.
  EXPECT_EQ(std::memcmp(buffer, line.data(), line.size()), 0);
  EXPECT_EQ(buffer[line.size()], '\0');
  std::free(buffer);
  std::fclose(stream);
}

// The first line has 700 characters, so its buffer has to grow before the second call. Both
// buffers are still held when they are compared; after a free, the same address could rightly be
// handed out again.
TEST(GetLineBytes, EachCallHandsOutItsOwnBuffer) {
  TempDir dir;
  std::FILE* stream = std::fopen(dir.write("in.txt", std::string(700, 'p') + "\nsecond\n").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char* first = nullptr;
  char* second = nullptr;
  EXPECT_EQ(get_line(&first, stream), line_with_feed);
  EXPECT_EQ(get_line(&second, stream), line_with_feed);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(std::string(first), std::string(700, 'p'));
  EXPECT_EQ(std::string(second), "second");
  std::free(first);
  std::free(second);
  std::fclose(stream);
}

}  // namespace
