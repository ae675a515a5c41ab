// Whole-line reading, tab splitting and the "%lf" field conversion shared by
// the table reader and the cell reader.
#include "common/text/fields.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Reads every line of `content` with read_line; each entry is the C string
// of one line (up to a NUL byte, line feed included).
std::vector<std::string> read_all_lines(const std::string& content) {
  TempDir dir;
  const std::string path = dir.write("lines.txt", content);
  std::FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr);
  std::vector<std::string> lines;
  // EXPECT_NE records the failure but lets the function go on, and ASSERT_NE cannot be used in a
  // function that returns a value. This return keeps a null file away from read_line and fclose.
  if (file == nullptr) return lines;
  LineBuffer line;
  while (read_line(file, line) == LineRead::line) {
    // The string is built from a char pointer, so it copies up to the first NUL and drops what the
    // line holds after it. The copy is needed because the next read_line reuses the same buffer.
    lines.emplace_back(line.data);
    // The check comes after the append, so a runaway reader stops at 1001 entries and the caller's
    // comparison fails instead of the test hanging.
    if (lines.size() > 1000) break;  // a reader that never reports the end
  }
  // The loop ends on every result other than LineRead::line, so a read error looks like the end
  // here; DirectoryIsAReadErrorNotTheEnd tells the two apart.
  free_line(line);
  EXPECT_EQ(line.data, nullptr);
  std::fclose(file);
  return lines;
}

using Lines = std::vector<std::string>;

// The very first read must already report no line. An empty file is not one empty line, which
// would show up as an entry "".
TEST(ReadLine, EmptyFileHasNoLine) { EXPECT_EQ(read_all_lines(""), Lines{}); }

// A line feed ends a line and does not open another: "\n\n" is two lines, not three, and "one\n"
// is a single one. The carriage return of "c\r\n" is kept as ordinary text, and "last" counts as a
// line although the file stops without a line feed.
TEST(ReadLine, LinesKeepTheirLineFeedAndTheLastMayLackIt) {
  EXPECT_EQ(read_all_lines("a\tb\n\nc\r\nlast"), (Lines{"a\tb\n", "\n", "c\r\n", "last"}));
  EXPECT_EQ(read_all_lines("one\n"), (Lines{"one\n"}));
  EXPECT_EQ(read_all_lines("\n\n"), (Lines{"\n", "\n"}));
}

// The lengths force the buffer to grow far beyond a usual line, once with a line feed at the end
// and once with the end of the file instead. "short" sits between them to show that nothing of the
// 100000 characters before it leaks into the next line.
TEST(ReadLine, VeryLongLinesAreReadWhole) {
  const std::string long_line(100000, 'x');
  const std::string longer(250001, '7');
  EXPECT_EQ(read_all_lines(long_line + "\nshort\n" + longer), (Lines{long_line + "\n", "short\n", longer}));
}

// The NUL is appended as a char, since a literal with a NUL inside would be cut there when turned
// into a string. The first line is 12, tab, 3, NUL, tab, 45, line feed; its C string is "12\t3",
// and the next read must start at 56, not at the tab after the NUL.
TEST(ReadLine, NulEndsTheTextButNotTheLine) {
  // The bytes after the NUL belong to the same line and are not a new line.
  const std::string content = std::string("12\t3") + '\0' + "\t45\n56\n";
  EXPECT_EQ(read_all_lines(content), (Lines{"12\t3", "56\n"}));
}

TEST(ReadLine, BufferIsReusedAcrossLines) {
  TempDir dir;
  const std::string path = dir.write("lines.txt", std::string(5000, 'a') + "\nb\n");
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  LineBuffer line;
  ASSERT_EQ(read_line(file, line), LineRead::line);
  // 5000 letters and the line feed make 5001 characters; the terminating NUL brings the least
  // capacity to 5002.
  EXPECT_EQ(std::strlen(line.data), 5001u);
  EXPECT_GE(line.capacity, 5002u);
  ASSERT_EQ(read_line(file, line), LineRead::line);
  // The buffer still held the long line before this read, so the text matches only if the new line
  // is terminated right after its own line feed.
  EXPECT_STREQ(line.data, "b\n");
  EXPECT_EQ(read_line(file, line), LineRead::end);
  EXPECT_EQ(read_line(file, line), LineRead::end) << "the end stays the end";
  free_line(line);
  EXPECT_EQ(line.data, nullptr);
  // Pointer and capacity are reset together. A null pointer with the old capacity left in place
  // would claim room that is gone.
  EXPECT_EQ(line.capacity, 0u);
  std::fclose(file);
}

// The open succeeds but the first read fails, and no byte arrives, just as at the end of an empty
// file. read_line has to tell the two apart, or a caller would take an unreadable input for an
// empty one.
TEST(ReadLine, DirectoryIsAReadErrorNotTheEnd) {
  TempDir dir;
  std::FILE* file = std::fopen(dir.path().c_str(), "r");
  ASSERT_NE(file, nullptr) << "opening a directory for reading succeeds on Linux";
  LineBuffer line;
  EXPECT_EQ(read_line(file, line), LineRead::error);
  free_line(line);
  std::fclose(file);
}

// A line longer than the address space may hold: a pipe that never sends a
// line feed, read under a memory limit of the address space.
TEST(ReadLine, LineTooLongToHoldIsOutOfMemory) {
  if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit possible";
  // The lambda reports by number: 0 for the expected out_of_memory, 4 when /dev/zero cannot be
  // opened, 5 for any other result of read_line. A failing status therefore shows which step went
  // wrong.
  const int status = run_limited_child(96, [] {
    // /dev/zero yields NUL bytes without end and never a line feed, so read_line can neither
    // finish the line nor reach the end of the file, and its buffer grows until no more memory is
    // to be had.
    std::FILE* zeros = std::fopen("/dev/zero", "r");
    if (zeros == nullptr) return 4;
    LineBuffer line;
    const LineRead result = read_line(zeros, line);
    // The result is saved first, then the buffer is released. free_line must therefore accept a
    // buffer as a failed read leaves it.
    free_line(line);
    return result == LineRead::out_of_memory ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

// One line to split and the fields expected from it in order; an empty list means that the very
// first call must return null.
struct SplitCase {
  const char* name;
  std::string line;
  const char* delimiters;
  std::vector<std::string> fields;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class NextField : public testing::TestWithParam<SplitCase> {};

// The first call passes the text, the later ones pass null and go on from the cursor, the protocol
// of strtok_r. Fields are copied into strings as they come, and the loop ends at the first null.
TEST_P(NextField, SplitsLikeStrtok) {
  const SplitCase& c = GetParam();
  // The parameter is const while next_field takes a pointer to mutable characters, so the split
  // works on a copy of the row's line.
  std::string text = c.line;
  char* cursor = nullptr;
  std::vector<std::string> got;
  for (char* f = next_field(text.data(), c.delimiters, &cursor); f != nullptr;
       f = next_field(nullptr, c.delimiters, &cursor)) {
    got.emplace_back(f);
    // Stops a splitter that never returns null; no row expects more than four fields.
    if (got.size() > 100) break;
  }
  EXPECT_EQ(got, c.fields);
}

// Delimiters separate fields but never make empty ones: "1\t\t2\t\t\t3" has three fields, and a
// line of tabs has none. Line feed and carriage return are plain text unless listed as delimiters,
// so "1\t2\t\n" has a third field holding just the line feed, and a caller counting fields sees 3,
// not 2.
const SplitCase split_cases[] = {
    {"Simple", "1\t2\t3\n", "\t", {"1", "2", "3\n"}},
    {"RunsOfTabsAreOneSeparator", "1\t\t2\t\t\t3", "\t", {"1", "2", "3"}},
    {"LeadingAndTrailingTabsSkipped", "\t\t1\t2\t", "\t", {"1", "2"}},
    {"TabBeforeLineFeedIsOneMoreField", "1\t2\t\n", "\t", {"1", "2", "\n"}},
    {"EmptyLine", "", "\t", {}},
    {"OnlyTabs", "\t\t\t", "\t", {}},
    {"LoneLineFeed", "\n", "\t", {"\n"}},
    {"BlanksAreNoSeparator", "a b\tc d", "\t", {"a b", "c d"}},
    {"SeveralDelimiters", "a b\t c,,d", "\t ,", {"a", "b", "c", "d"}},
    {"CarriageReturnStaysAttached", "1\t2\r\n", "\t", {"1", "2\r\n"}},
};

// The row name becomes part of the test name, so it must be unique within the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NextField, testing::ValuesIn(split_cases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The calls alternate between two lines, which works only if the whole position lives in the
// caller's cursor. With one hidden position, as strtok has, the third call would go on in b and
// return "y" instead of "2".
TEST(NextField, EachCursorKeepsItsOwnLine) {
  std::string a = "1\t2\t3";
  std::string b = "x\t\ty";
  char* ca = nullptr;
  char* cb = nullptr;
  EXPECT_STREQ(next_field(a.data(), "\t", &ca), "1");
  EXPECT_STREQ(next_field(b.data(), "\t", &cb), "x");
  EXPECT_STREQ(next_field(nullptr, "\t", &ca), "2");
  EXPECT_STREQ(next_field(nullptr, "\t", &cb), "y");
  EXPECT_STREQ(next_field(nullptr, "\t", &ca), "3");
  EXPECT_EQ(next_field(nullptr, "\t", &cb), nullptr);
  EXPECT_EQ(next_field(nullptr, "\t", &ca), nullptr);
}

// What a conversion leaves in a target that held `sentinel` before.
// as_library: whatever the C library's own sscanf("%lf") makes of the text.
enum class Kind { value, unchanged, nan, as_library };

// Only rows of Kind::value have their value compared; in the other rows the 0 is a filler.
struct ConvertCase {
  const char* name;
  std::string field;
  Kind kind;
  double value;  // for Kind::value
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

// The number is an exact binary fraction, so comparing with == is reliable, and no row of
// convert_cases spells it. A target that still holds it was therefore not written.
constexpr double sentinel = -123.25;
constexpr double inf = std::numeric_limits<double>::infinity();

class ConvertField : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertField, AsPercentLf) {
  const ConvertCase& c = GetParam();
  double target = sentinel;
  convert_field(c.field.c_str(), target);
  switch (c.kind) {
    case Kind::value:
      // The comparison is exact, with no tolerance, and works for infinities too. It takes -0.0
      // and 0.0 as equal, so the sign of a zero is left to NegativeZeroKeepsItsSign.
      EXPECT_EQ(target, c.value) << "field '" << c.field << "'";
      break;
    case Kind::unchanged:
      EXPECT_EQ(target, sentinel) << "field '" << c.field << "' must leave the target unchanged";
      break;
    case Kind::nan:
      // A NaN is unequal to everything, itself included, so it cannot be checked with EXPECT_EQ.
      // The sentinel is no NaN, so this also proves that the target was written.
      EXPECT_TRUE(std::isnan(target)) << "field '" << c.field << "' gave " << target;
      break;
    case Kind::as_library: {
      double expected = sentinel;
      // sscanf returns 0 when the text does not match and EOF when it ends before a conversion.
      // Both count as no number, and the expected value is then the untouched sentinel.
      if (std::sscanf(c.field.c_str(), "%lf", &expected) != 1) expected = sentinel;
      EXPECT_EQ(target, expected) << "field '" << c.field << "'";
      break;
    }
  }
}

// The longest leading part that forms a number counts, and the rest is ignored: "1..2" gives 1 and
// "7abc" gives 7. Out of range is still a conversion, so "1e400" gives infinity and "1e-400" gives
// 0 rather than an unchanged target. Hexadecimal works as in C: "0x1.8p1" is 1.5 times 2, which is
// 3.
const ConvertCase convert_cases[] = {
    {"Integer", "1000", Kind::value, 1000.0},
    {"Decimal", "2.25", Kind::value, 2.25},
    {"NegativeExponent", "-4e2", Kind::value, -400.0},
    {"PlusSignNoLeadingDigit", "+.5", Kind::value, 0.5},
    {"TrailingDot", "3.", Kind::value, 3.0},
    {"LeadingBlanks", "   2.5", Kind::value, 2.5},
    {"LeadingWhiteSpaceMixed", " \n\t 7", Kind::value, 7.0},
    {"TrailingJunk", "7abc", Kind::value, 7.0},
    {"TrailingLineFeed", "8.5\n", Kind::value, 8.5},
    {"TrailingCarriageReturn", "9\r\n", Kind::value, 9.0},
    {"SecondDotEndsTheNumber", "1..2", Kind::value, 1.0},
    {"CompleteExponentThenJunk", "1e5x", Kind::value, 100000.0},
    {"Overflow", "1e400", Kind::value, inf},
    {"Underflow", "1e-400", Kind::value, 0.0},
    {"NegativeZero", "-0", Kind::value, -0.0},
    {"LowerNan", "nan", Kind::nan, 0},
    {"UpperNan", "NAN", Kind::nan, 0},
    {"SignedNan", "-nan", Kind::nan, 0},
    {"NanWithPayload", "nan(123)", Kind::nan, 0},
    {"NanThenLineFeed", "nan\n", Kind::nan, 0},
    {"UpperInf", "INF", Kind::value, inf},
    {"LowerInf", "inf", Kind::value, inf},
    {"NegativeInf", "-inf\n", Kind::value, -inf},
    {"Infinity", "infinity", Kind::value, inf},
    {"MixedCaseInfinity", "-InFiNiTy", Kind::value, -inf},
    {"HexInteger", "0xA", Kind::value, 10.0},
    {"HexWithExponent", "0x1p3", Kind::value, 8.0},
    {"HexFraction", "0x1.8p1", Kind::value, 3.0},
    {"UpperHex", "0X10", Kind::value, 16.0},
    {"HexPrefixOnly", "0x", Kind::unchanged, 0},
    // An exponent marker without digits: the C standard's matching rule makes
    // the field no number, while older C libraries (glibc before 2.37) read
    // the digits before it. The fields convert as the C library at hand does.
    {"ExponentSignWithoutDigits", "1e+", Kind::as_library, 0},
    {"ExponentSignWithoutDigitsAtLineEnd", "1e+\n", Kind::as_library, 0},
    {"NegativeExponentSignWithoutDigits", "2.5e-", Kind::as_library, 0},
    {"ExponentWithoutDigits", "1e", Kind::as_library, 0},
    {"HexExponentWithoutDigits", "0x1p", Kind::as_library, 0},
    {"LettersNA", "NA", Kind::unchanged, 0},
    {"Word", "abc", Kind::unchanged, 0},
    {"IncompleteInfinity", "infin", Kind::unchanged, 0},
    {"TwoLetters", "in", Kind::unchanged, 0},
    {"Empty", "", Kind::unchanged, 0},
    {"BlanksOnly", "   ", Kind::unchanged, 0},
    {"LoneLineFeed", "\n", Kind::unchanged, 0},
    {"LoneMinus", "-", Kind::unchanged, 0},
    {"LonePlus", "+", Kind::unchanged, 0},
    {"LoneDot", ".", Kind::unchanged, 0},
    {"ExponentOnly", "e5", Kind::unchanged, 0},
};

// LoneLineFeed names a row in split_cases as well; that is no clash, since the suite name is part
// of the full test name.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertField, testing::ValuesIn(convert_cases),
                         [](const testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// signbit is needed because -0.0 == 0.0 holds. A conversion that gathers the digits in an integer
// and negates that integer would lose the sign here.
TEST(ConvertField, NegativeZeroKeepsItsSign) {
  double target = sentinel;
  convert_field("-0", target);
  EXPECT_TRUE(std::signbit(target));
}

// convert_field against the C library's own conversion: same bits, and the
// same untouched target where sscanf converts nothing.
void expect_as_sscanf(const std::string& token) {
  // Both targets start from the same sentinel, so a token that neither conversion accepts compares
  // equal, while one accepted by only one of them does not.
  double fast = sentinel;
  double literal = sentinel;
  convert_field(token.c_str(), fast);
  convert_field_literal(token.c_str(), literal);
  // Comparing bytes tells -0.0 from 0.0 and accepts two NaNs with the same bits, where == would do
  // neither. A failed ASSERT returns from this helper only, so the calling loops go on with their
  // next token.
  ASSERT_EQ(std::memcmp(&fast, &literal, sizeof fast), 0)
      << "token '" << token << "': " << fast << " against sscanf's " << literal;
}

// 9007199254740992 is 2^53, above which doubles are 2 apart. 9007199254740993 lies halfway between
// its neighbours and rounds to the even one, 9007199254740992. 18446744073709551615 is the largest
// unsigned 64-bit integer, so the token after it no longer fits one.
const char* const hard_tokens[] = {
    // zeros and signs
    "0", "-0", "0.0", "-0.000", "00000", "-00000.00000", "000001.5000", "0.5", "-0.5",
    // the largest exact integers and the first inexact ones, halfway cases among them
    "9007199254740991", "9007199254740992", "9007199254740993", "9007199254740994", "9007199254740995",
    "-9007199254740993", "9007199254740.993", "900719925474099.3", "18014398509481985", "18014398509481987",
    "123456789012345678901234567890", "99999999999999999999", "18446744073709551615", "18446744073709551616",
    "184467440737095516150",
    // decimals that are no binary fraction, close to halfway
    "0.1", "0.2", "0.3", "0.30000000000000004", "0.30000000000000001", "2.675", "1.005", "0.7",
    "1.00000000000000011102230246251565404236316680908203125",  // 1 + 2^-53: a tie, to even
    "1.00000000000000011102230246251565404236316680908203124",
    "1.00000000000000011102230246251565404236316680908203126",
    "1.0000000000000002220446049250313080847263336181640625",  // 1 + 2^-52
    "0.1000000000000000055511151231257827021181583404541015625",
    "0.09999999999999999167332731531132594682276248931884765625",
    // powers of ten at the exact limit and past it
    "0.0000000000000000000001", "0.00000000000000000000001", "1.0000000000000000000000",
    "0.0000000000000000000000000000000000000000000000000000000000001",
    "10000000000000000000000", "100000000000000000000000", "1000000000000000000000000000000.5",
    // long mantissas, inside and beyond the from_chars limit
    "3.14159265358979323846264338327950288419716939937510582097494459",
    "3.141592653589793238462643383279502884197169399375105820974944592",
    "3.1415926535897932384626433832795028841971693993751058209749445923078164062862",
    "0.000000000000000000000000000000000000000000000000000000000000000000000000000001",
    "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045895351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586850845513394230458323690322294816580855933212334827479782620414472316873817718091929988125040402618412485836",
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791",
    "0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000049406564584124654",
    // every terminator, and tokens the fast route must leave to sscanf
    "1.5\n", "1.5\r\n", "1.5\r", "1.5 x", "1.5\t7", "-2\n", "+1", " 1", "\t1", "1e5", "1E5", "1e+", "1e-5\n", "1.",
    ".5", "-.5", "1.5x", "1.5e", "1.5.2", "0x10", "0x", "00x1", "-", "--1", "-+1", "1-", "nan", "-nan", "inf",
    "1,5", "1_000", "12a", "1\v", "1\f",
};

TEST(ConvertFieldFast, HardTokensAsSscanf) {
  for (const char* token : hard_tokens) expect_as_sscanf(token);
}

TEST(ConvertFieldFast, RandomDecimalsAsSscanf) {
  // The fixed seed gives the same tokens on every run, so a failure can be repeated.
  std::mt19937_64 random(2024);
  const char digits[] = "0123456789";
  for (int trial = 0; trial < 200000; ++trial) {
    std::string token;
    if (random() % 4 == 0) token += '-';
    // Mostly short tokens, like the area files, and now and then up to 70 digits.
    const int length = 1 + static_cast<int>(random() % 4 == 0 ? random() % 70 : random() % 18);
    // The point ranges from 0 to length, and both ends mean no dot, since the loop skips i = 0 and
    // never reaches length. With three digits, 1 gives d.dd, 2 gives dd.d, and 0 or 3 give a whole
    // number, so no token begins or ends with a dot.
    const int point = static_cast<int>(random() % (length + 1));
    for (int i = 0; i < length; ++i) {
      if (i == point && i > 0) token += '.';
      token += digits[random() % 10];
    }
    expect_as_sscanf(token);
  }
}

// Printed doubles: every digit count from the shortest to the exact value,
// in fixed notation, around each power of two.
TEST(ConvertFieldFast, PrintedDoublesAsSscanf) {
  std::mt19937_64 random(99);
  char text[400];
  for (int trial = 0; trial < 100000; ++trial) {
    const int exponent = static_cast<int>(random() % 120) - 60;
    // The shift leaves 53 random bits; divided by 2^53 and raised by 1 they give a number from 1
    // to 2, which ldexp scales by 2^-60 up to 2^59.
    const double value = std::ldexp(static_cast<double>(random() >> 11) / 9007199254740992.0 + 1.0, exponent);
    const int decimals = static_cast<int>(random() % 30);
    std::snprintf(text, sizeof text, "%.*f", decimals, random() % 2 ? value : -value);
    expect_as_sscanf(text);
    // The neighbours of the printed value in its last digit.
    std::string token = text;
    char& last = token.back();
    // Only the digits 1 to 8 have both neighbours without a carry; one above 9 or one below 0
    // would be no digit at all.
    if (last >= '1' && last <= '8') {
      ++last;
      expect_as_sscanf(token);
      // The digit was already raised by one, so two less gives the lower neighbour: 2.35 is tried
      // as 2.36 and then as 2.34.
      last = static_cast<char>(last - 2);
      expect_as_sscanf(token);
    }
  }
}

TEST(ConvertFieldFast, RandomCharactersAsSscanf) {
  const char alphabet[] = "0123456789.-+eExXpPnaifNAy \t\r\n";
  std::mt19937 random(5);
  for (int trial = 0; trial < 100000; ++trial) {
    std::string token;
    const int length = 1 + static_cast<int>(random() % 12);
    // The array's last element is its terminating NUL, which is left out because it would cut the
    // token short inside c_str().
    for (int i = 0; i < length; ++i) token += alphabet[random() % (sizeof alphabet - 1)];
    expect_as_sscanf(token);
  }
}

}  // namespace
