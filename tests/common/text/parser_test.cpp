// The argument parser: pairs from the end of the command line, its three
// messages, the pair count on failure, and look-ups by exact key.
#include "common/text/parser.h"

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One command line and the outcome expected of parser. The program name stands apart from args
// because, with an odd number of arguments, it lands in the key position of the last pair looked
// at.
struct ParserCase {
  const char* name;
  std::vector<std::string> args;
  std::string program;
  int result;
  // The complete text expected on stderr. An empty string therefore demands silence, not just the
  // absence of a known message.
  std::string message;
  int count;    // -1: the pair count must not be written
  Pairs pairs;  // the accepted pairs, pair 0 first
};

// googletest finds this overload by argument-dependent lookup and shows the case name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

class ParserTable : public testing::TestWithParam<ParserCase> {};

TEST_P(ParserTable, PairsMessageAndCount) {
  const ParserCase& c = GetParam();
  Argv a(c.args, c.program);
  // Starting from null lets the test tell "never allocated" from "allocated", and makes the frees
  // at the end harmless for the cases that allocate nothing.
  char** keys = nullptr;
  char** values = nullptr;
  // A marker that no case expects as its count, so an untouched count can be told from one that
  // was written as 0.
  int count = 12345;
  int result = -1;
  const std::string err = capture_stderr([&] { result = parser(a.argc(), a.argv(), &keys, &values, &count); });

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(err, c.message);
  // Two kinds of failure are kept apart: with too few parameters the three outputs stay as they
  // were, while a wrong format still hands back both arrays and the number of pairs accepted so
  // far, which may be 0.
  if (c.count < 0) {
    EXPECT_EQ(count, 12345) << "the pair count must not be written";
    EXPECT_EQ(keys, nullptr) << "nothing is allocated";
    EXPECT_EQ(values, nullptr) << "nothing is allocated";
  } else {
    EXPECT_EQ(count, c.count);
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(values, nullptr);
    // Fatal on purpose: the loop below indexes c.pairs by the count, so a case whose two figures
    // disagree must stop here.
    ASSERT_EQ(c.pairs.size(), static_cast<std::size_t>(c.count));
    for (int j = 0; j < c.count; ++j) {
      ASSERT_NE(keys[j], nullptr) << "pair " << j;
      ASSERT_NE(values[j], nullptr) << "pair " << j;
      // Wrapping in std::string compares the characters; comparing the char pointers would compare
      // addresses.
      EXPECT_EQ(std::string(keys[j]), c.pairs[j].first) << "pair " << j;
      EXPECT_EQ(std::string(values[j]), c.pairs[j].second) << "pair " << j;
    }
  }
  // Only the two arrays are released. The strings they point to belong to the argument vector.
  std::free(keys);
  std::free(values);
}

// Pairs are read from the end of the command line. For -a X -c Y, pair 0 is (-c, Y) and pair 1 is
// (-a, X). Reading stops at the first key that does not begin with a minus, and the count covers
// the pairs before it. In LastPairKeyIsNoKey, the arguments -a X Y give Y the key X, so the count
// is 0 although "-a X" looks valid from the front. Values are not tested, so "-c" may be one.
const ParserCase parser_cases[] = {
    {"NoArgument", {}, "brinmoor", 1, "parser: not enough parameters\n", -1, {}},
    {"SingleArgument", {"-a"}, "brinmoor", 1, "parser: not enough parameters\n", -1, {}},
    {"OnePair", {"-a", "X"}, "brinmoor", 0, "", 1, {{"-a", "X"}}},
    {"TwoPairsFromTheEnd", {"-a", "X", "-c", "Y"}, "brinmoor", 0, "", 2, {{"-c", "Y"}, {"-a", "X"}}},
    {"FourPairsFromTheEnd",
     {"-a", "A", "-c", "europe", "-s", "aegypti", "-d", "deng"},
     "calverin",
     0,
     "",
     4,
     {{"-d", "deng"}, {"-s", "aegypti"}, {"-c", "europe"}, {"-a", "A"}}},
    {"RepeatedKeyKeepsBoth", {"-a", "x", "-a", "y"}, "brinmoor", 0, "", 2, {{"-a", "y"}, {"-a", "x"}}},
    {"ValueMayBeginWithMinus", {"-a", "-c"}, "brinmoor", 0, "", 1, {{"-a", "-c"}}},
    {"OnlyFirstCharacterTested",
     {"-", "v", "--help", "w", "-x1", "-"},
     "brinmoor",
     0,
     "",
     3,
     {{"-x1", "-"}, {"--help", "w"}, {"-", "v"}}},
    {"EmptyValue", {"-a", ""}, "brinmoor", 0, "", 1, {{"-a", ""}}},
    // Odd count: a[1] would be paired with the program name, which is never a key.
    {"OddCountAcceptsLaterPairs", {"X", "-a", "Y"}, "brinmoor", 1, "parser: wrong command line format\n", 1,
     {{"-a", "Y"}}},
    {"ProgramNameWithMinusIsNoKey", {"X", "-a", "Y"}, "-prog", 1, "parser: wrong command line format\n", 1,
     {{"-a", "Y"}}},
    {"LastPairKeyIsNoKey", {"-a", "X", "Y"}, "brinmoor", 1, "parser: wrong command line format\n", 0, {}},
    {"EmptyKey", {"", "v"}, "brinmoor", 1, "parser: wrong command line format\n", 0, {}},
    {"BadKeyInTheMiddle", {"-a", "X", "c", "Y", "-s", "Z"}, "brinmoor", 1, "parser: wrong command line format\n", 1,
     {{"-s", "Z"}}},
    {"TwoWordsNoKey", {"x", "-h"}, "brinmoor", 1, "parser: wrong command line format\n", 0, {}},
};

// The case name becomes the last part of the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParserTable, testing::ValuesIn(parser_cases),
                         [](const testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

// Compares addresses, not text: parser stores pointers into argv and copies nothing, so the pairs
// are usable only as long as the argument vector lives. argv[0] is the program name, hence "-c" at
// index 3 and its value at 4.
TEST(Parser, KeysAndValuesPointIntoArgv) {
  Argv a({"-a", "X", "-c", "Y"});
  char** keys = nullptr;
  char** values = nullptr;
  int count = 0;
  ASSERT_EQ(parser(a.argc(), a.argv(), &keys, &values, &count), 0);
  EXPECT_EQ(keys[0], a.argv()[3]);
  EXPECT_EQ(values[0], a.argv()[4]);
  EXPECT_EQ(keys[1], a.argv()[1]);
  EXPECT_EQ(values[1], a.argv()[2]);
  // The arrays have a slot per argument and are zero-filled past the pairs.
  for (int j = count; j < a.argc(); ++j) {
    // Here argc is 5 and the count is 2, so slots 2, 3 and 4 are looked at.
    EXPECT_EQ(keys[j], nullptr) << j;
    EXPECT_EQ(values[j], nullptr) << j;
  }
  std::free(keys);
  std::free(values);
}

TEST(Parser, RejectedPairKeepsItsValueStored) {
  // "X" -a Y: pair 0 is accepted, then "X" is stored as value 1 before the
  // missing key is noticed.
  Argv a({"X", "-a", "Y"});
  char** keys = nullptr;
  char** values = nullptr;
  int count = 0;
  const std::string err = capture_stderr([&] { EXPECT_EQ(parser(a.argc(), a.argv(), &keys, &values, &count), 1); });
  EXPECT_EQ(err, "parser: wrong command line format\n");
  ASSERT_NE(values, nullptr);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(count, 1);
  // Slot 1 lies just past the count of 1, yet its value is not null. A caller must therefore find
  // the end of the pairs by the count, not by the first null value.
  EXPECT_EQ(values[1], a.argv()[1]);
  EXPECT_EQ(keys[1], nullptr);
  std::free(keys);
  std::free(values);
}

// free_pairs takes over the release of both arrays and leaves the list empty, so no dangling
// pointer or old count remains in it.
TEST(Parser, FreePairsReleasesAndResets) {
  Argv a({"-a", "X"});
  PairList p;
  ASSERT_EQ(parser(a.argc(), a.argv(), &p.keys, &p.values, &p.count), 0);
  free_pairs(p);
  EXPECT_EQ(p.keys, nullptr);
  EXPECT_EQ(p.values, nullptr);
  EXPECT_EQ(p.count, 0);
}

struct LookupCase {
  const char* key;
  const char* expected;  // nullptr: absent
};

// In the arrays the pairs run backwards: "-a y" is pair 2 and "-a x" is pair 4. The look-up must
// return x, so among equal keys the highest index wins, which is the earliest on the command line.
TEST(GetValue, ExactCaseSensitiveFirstOccurrenceWins) {
  Argv a({"-a", "x", "-c", "europe", "-a", "y", "-", "dash", "--help", "h"});
  char** keys = nullptr;
  char** values = nullptr;
  int count = 0;
  ASSERT_EQ(parser(a.argc(), a.argv(), &keys, &values, &count), 0);
  ASSERT_EQ(count, 5);
  const LookupCase cases[] = {
      {"-a", "x"},        // the first occurrence on the command line
      {"-c", "europe"},   //
      {"-", "dash"},      //
      {"--help", "h"},    //
      {"-A", nullptr},    // case-sensitive
      {"-a ", nullptr},   // exact: a trailing blank does not match
      {"a", nullptr},     //
      {"-s", nullptr},    //
      {"", nullptr},      //
      {"-help", nullptr}, //
  };
  for (const LookupCase& c : cases) {
    const char* got = get_value(keys, values, count, c.key);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << "key '" << c.key << "'";
    } else {
      // Fatal because building a std::string from a null pointer on the next line is undefined.
      ASSERT_NE(got, nullptr) << "key '" << c.key << "'";
      EXPECT_EQ(std::string(got), c.expected) << "key '" << c.key << "'";
    }
  }
  std::free(keys);
  std::free(values);
}

TEST(GetValue, OnePairPresentAndAbsent) {
  Argv a({"-a", "X"});
  char** keys = nullptr;
  char** values = nullptr;
  int count = 0;
  ASSERT_EQ(parser(a.argc(), a.argv(), &keys, &values, &count), 0);
  ASSERT_NE(get_value(keys, values, count, "-a"), nullptr);
  EXPECT_EQ(std::string(get_value(keys, values, count, "-a")), "X");
  EXPECT_EQ(get_value(keys, values, count, "-c"), nullptr);
  std::free(keys);
  std::free(values);
}

// Hand-made arrays hold a matching pair, so a null result can come only from the count. With count
// 0 the arrays themselves may be null.
TEST(GetValue, CountZeroOrNegativeFindsNothing) {
  char key[] = "-a";
  char value[] = "X";
  char* keys[] = {key};
  char* values[] = {value};
  EXPECT_EQ(get_value(keys, values, 0, "-a"), nullptr);
  EXPECT_EQ(get_value(keys, values, -3, "-a"), nullptr);
  EXPECT_EQ(get_value(nullptr, nullptr, 0, "-a"), nullptr);
}

TEST(GetValue, OnlyCountedPairsAreScanned) {
  // After a wrong-format failure the count covers only the accepted pairs.
  Argv a({"-a", "first", "bad", "-a", "last"});
  char** keys = nullptr;
  char** values = nullptr;
  int count = 0;
  // The captured message is dropped; capturing it merely keeps it out of the test output.
  capture_stderr([&] { EXPECT_EQ(parser(a.argc(), a.argv(), &keys, &values, &count), 1); });
  ASSERT_EQ(count, 1);
  ASSERT_NE(get_value(keys, values, count, "-a"), nullptr);
  // Read from the end, "-a last" is accepted; then "bad" would need "first" as its key and reading
  // stops. The earlier "-a first" is never reached, so the look-up gives "last", unlike on a
  // well-formed line, where the first occurrence wins.
  EXPECT_EQ(std::string(get_value(keys, values, count, "-a")), "last");
  std::free(keys);
  std::free(values);
}

}  // namespace
