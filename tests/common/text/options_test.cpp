// The run options of both programs: the help rule, the pairing failure, the
// presence checks before the value checks, each in its fixed order.
#include "common/text/options.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// The two help texts are not the same apart from the name: this one has two blanks before -a, the
// other has one. Both begin and end with a line feed, and the tests compare them byte for byte.
const std::string season_help =
    "\nhelp Brinmoor:\n  -a [area of interest] -c [continent] -s [mosquito species] -d [disease]\n";
const std::string density_help =
    "\nhelp Calverin:\n -a [area of interest] -c [continent] -s [mosquito species] -d [disease]\n";

// Returns a reference to one of the two constants above, which live as long as the program, so
// callers may keep it or append to a copy.
const std::string& help_of(ProgramKind program) {
  return program == ProgramKind::season ? season_help : density_help;
}

// Placeholders in the expected stderr of a case, replaced per program.
constexpr const char* HELP = "<help>";
// Stands for the two parser lines followed by the help text. The angle brackets keep the
// placeholder apart from the real messages in the table.
constexpr const char* SYNTAX = "<syntax>";

// Turns the message column of a row into the exact stderr text for one program, so that a single
// table serves both although their help differs.
std::string expand(const std::string& pattern, ProgramKind program) {
  // The help text already ends in a line feed and one more is expected after it, so the output
  // closes with an empty line. HelpText below compares the text without that extra line feed.
  if (pattern == HELP) return help_of(program) + "\n";
  if (pattern == SYNTAX) {
    return "parser: wrong command line format\nparser: syntax error\n" + help_of(program) + "\n";
  }
  // Everything else is taken literally. The empty message of an accepted line thus demands that
  // nothing at all is written to stderr.
  return pattern;
}

// One command line with its expected message and result. Rows with result 1 still have to fill the
// last four members and use "", europe, albopictus and chik for that; these are never compared.
struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // exact stderr, or HELP / SYNTAX
  int result;
  // Expected options when the result is 0.
  std::string area;
  ContinentKind continent;
  SpeciesKind species;
  DiseaseKind disease;
};

// The test parameter is a pair, which GoogleTest prints member by member, so the row's name
// appears in failure messages through this overload.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

using E = ContinentKind;
using S = SpeciesKind;
using D = DiseaseKind;

// Words are taken strictly two by two, and a key only has to begin with a minus. So "-H x" is a
// valid but unrelated pair and fails later for want of an area, while "x -h" is a syntax error. In
// AreaValueBeginsWithMinus the first pair is "-a" with the value "-c", and the continent comes
// from the last pair. When adding a row, mind the order of checks: a missing disease is reported
// before a wrong continent.
const OptionsCase option_cases[] = {
    // Help: fewer than two arguments, or exactly two with a help word first.
    {"NoArgument", {}, HELP, 1, "", E::europe, S::albopictus, D::chik},
    {"SingleWord", {"X"}, HELP, 1, "", E::europe, S::albopictus, D::chik},
    {"SingleKey", {"-a"}, HELP, 1, "", E::europe, S::albopictus, D::chik},
    {"SingleHelp", {"-h"}, HELP, 1, "", E::europe, S::albopictus, D::chik},
    {"ShortHelp", {"-h", "x"}, HELP, 1, "", E::europe, S::albopictus, D::chik},
    {"LongHelp", {"--help", "x"}, HELP, 1, "", E::europe, S::albopictus, D::chik},
    {"SingleDashLongHelp", {"-help", "x"}, HELP, 1, "", E::europe, S::albopictus, D::chik},
    // Not help: a help word in second place, in another case, or among more words.
    {"HelpWordSecond", {"x", "-h"}, SYNTAX, 1, "", E::europe, S::albopictus, D::chik},
    {"HelpWordCapital", {"-H", "x"}, "Specify the area!\n", 1, "", E::europe, S::albopictus, D::chik},
    {"HelpWithThreeArgs", {"-h", "x", "-a"}, SYNTAX, 1, "", E::europe, S::albopictus, D::chik},
    {"HelpInsideLongerLine", {"-a", "X", "-h", "Y"}, "Specify the continent!\n", 1, "", E::europe, S::albopictus,
     D::chik},
    {"HelpFirstOfFour",
     {"--help", "x", "-a", "X", "-c", "europe", "-s", "aegypti", "-d", "deng"},
     "",
     0,
     "X",
     E::europe,
     S::aegypti,
     D::deng},
    // Pairing failures.
    {"OddCount", {"-a", "X", "-c"}, SYNTAX, 1, "", E::europe, S::albopictus, D::chik},
    {"TwoWords", {"x", "y"}, SYNTAX, 1, "", E::europe, S::albopictus, D::chik},
    {"KeyWithoutMinus",
     {"a", "X", "-c", "europe", "-s", "aegypti", "-d", "deng"},
     SYNTAX,
     1,
     "",
     E::europe,
     S::albopictus,
     D::chik},
    // Presence, in the order -a, -c, -s, -d, all before any value check.
    {"OnlyUnrelatedPair", {"-x", "1"}, "Specify the area!\n", 1, "", E::europe, S::albopictus, D::chik},
    {"AreaMissingValuesBad", {"-c", "bad", "-s", "bad", "-d", "bad"}, "Specify the area!\n", 1, "", E::europe,
     S::albopictus, D::chik},
    {"AreaKeyCapital", {"-A", "X", "-c", "europe", "-s", "aegypti", "-d", "deng"}, "Specify the area!\n", 1, "",
     E::europe, S::albopictus, D::chik},
    {"ContinentMissing", {"-a", "X", "-s", "bad", "-d", "bad"}, "Specify the continent!\n", 1, "", E::europe,
     S::albopictus, D::chik},
    {"SpeciesMissing", {"-a", "X", "-c", "europe"}, "Specify the mosquito species!\n", 1, "", E::europe,
     S::albopictus, D::chik},
    {"SpeciesMissingContinentBad", {"-a", "X", "-c", "mars", "-d", "deng"}, "Specify the mosquito species!\n", 1, "",
     E::europe, S::albopictus, D::chik},
    {"DiseaseMissing", {"-a", "X", "-c", "mars", "-s", "bad"}, "Specify the disease!\n", 1, "", E::europe,
     S::albopictus, D::chik},
    {"DiseaseKeyCapital", {"-a", "X", "-c", "europe", "-s", "aegypti", "-D", "deng"}, "Specify the disease!\n", 1,
     "", E::europe, S::albopictus, D::chik},
    // Values, in the order continent, species, disease; only the first fault.
    {"ContinentWrongSpeciesWrong", {"-a", "X", "-c", "mars", "-s", "bad", "-d", "bad"}, "continent not correct\n", 1,
     "", E::europe, S::albopictus, D::chik},
    {"ContinentCapital", {"-a", "X", "-c", "Europe", "-s", "aegypti", "-d", "deng"}, "continent not correct\n", 1,
     "", E::europe, S::albopictus, D::chik},
    {"ContinentTrailingBlank", {"-a", "X", "-c", "europe ", "-s", "aegypti", "-d", "deng"},
     "continent not correct\n", 1, "", E::europe, S::albopictus, D::chik},
    {"SpeciesWrongDiseaseWrong", {"-a", "X", "-c", "americas", "-s", "Aegypti", "-d", "dengue"},
     "mosquito species not correct\n", 1, "", E::europe, S::albopictus, D::chik},
    {"DiseaseWrong", {"-a", "X", "-c", "americas", "-s", "albopictus", "-d", "Zika"}, "disease not correct\n", 1,
     "", E::europe, S::albopictus, D::chik},
    {"DiseaseEmpty", {"-a", "X", "-c", "americas", "-s", "albopictus", "-d", ""}, "disease not correct\n", 1, "",
     E::europe, S::albopictus, D::chik},
    // Accepted lines.
    {"AegyptiDengEurope", {"-a", "X", "-c", "europe", "-s", "aegypti", "-d", "deng"}, "", 0, "X", E::europe,
     S::aegypti, D::deng},
    {"AlbopictusChikAmericas", {"-a", "north", "-c", "americas", "-s", "albopictus", "-d", "chik"}, "", 0, "north",
     E::americas, S::albopictus, D::chik},
    {"OtherOrderZika", {"-d", "zika", "-s", "aegypti", "-a", "Y", "-c", "americas"}, "", 0, "Y", E::americas,
     S::aegypti, D::zika},
    {"ExtraPairsIgnored",
     {"-x", "1", "-a", "X", "-h", "2", "-c", "europe", "-s", "aegypti", "--help", "3", "-d", "deng", "-", "4"},
     "",
     0,
     "X",
     E::europe,
     S::aegypti,
     D::deng},
    {"EmptyArea", {"-a", "", "-c", "europe", "-s", "aegypti", "-d", "deng"}, "", 0, "", E::europe, S::aegypti,
     D::deng},
    {"AreaValueBeginsWithMinus", {"-a", "-c", "-s", "aegypti", "-d", "deng", "-c", "europe"}, "", 0, "-c",
     E::europe, S::aegypti, D::deng},
    // Repeated keys: the first occurrence on the command line wins.
    {"RepeatedArea", {"-a", "first", "-c", "europe", "-s", "aegypti", "-d", "deng", "-a", "second"}, "", 0, "first",
     E::europe, S::aegypti, D::deng},
    {"RepeatedContinentFirstGood", {"-c", "europe", "-a", "X", "-s", "aegypti", "-d", "deng", "-c", "mars"}, "", 0,
     "X", E::europe, S::aegypti, D::deng},
    {"RepeatedContinentFirstBad", {"-c", "mars", "-a", "X", "-s", "aegypti", "-d", "deng", "-c", "europe"},
     "continent not correct\n", 1, "", E::europe, S::albopictus, D::chik},
    {"RepeatedDisease", {"-d", "zika", "-a", "X", "-c", "europe", "-s", "aegypti", "-d", "chik"}, "", 0, "X",
     E::europe, S::aegypti, D::zika},
};

// Each test gets a table row together with the program it is run for, since the expected message
// depends on both.
class OptionsTable : public testing::TestWithParam<std::pair<OptionsCase, ProgramKind>> {};

TEST_P(OptionsTable, MessageAndResult) {
  const OptionsCase& c = GetParam().first;
  const ProgramKind program = GetParam().second;
  Argv a(c.args);
  RunOptions out;
  // No row expects -1, so the result check fails if the lambda below is never run.
  int result = -1;
  // Stdout is captured around the whole call because the options must be reported on stderr alone.
  // The capture has to be collected before the first EXPECT, as GoogleTest prints its failures to
  // stdout and they would vanish into it.
  testing::internal::CaptureStdout();
  const std::string err = capture_stderr([&] { result = read_run_options(a.argc(), a.argv(), program, out); });
  const std::string stdout_text = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, c.result);
  // The whole text is compared, not a part of it, so a second message after the first fault fails
  // the row too.
  EXPECT_EQ(err, expand(c.message, program));
  EXPECT_EQ(stdout_text, "");
  // The options are compared only after success. For a failed line the table makes no statement
  // about what is left in out.
  if (c.result == 0) {
    EXPECT_EQ(out.area, c.area);
    EXPECT_EQ(out.continent, c.continent);
    EXPECT_EQ(out.species, c.species);
    EXPECT_EQ(out.disease, c.disease);
  }
}

// Runs every row once per program, season first. The rows are copied into the pairs, so the
// parameters do not refer back to option_cases.
std::vector<std::pair<OptionsCase, ProgramKind>> all_cases() {
  std::vector<std::pair<OptionsCase, ProgramKind>> v;
  for (const OptionsCase& c : option_cases) {
    v.emplace_back(c, ProgramKind::season);
    v.emplace_back(c, ProgramKind::density);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionsTable, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<std::pair<OptionsCase, ProgramKind>>& info) {
                           // Each row occurs twice, and equal test names are not allowed, so the
                           // suffix is needed: NoArgument becomes NoArgument_brinmoor and
                           // NoArgument_calverin. A new ProgramKind would need its own suffix
                           // here, as everything but season gets the second one.
                           return std::string(info.param.first.name) +
                                  (info.param.second == ProgramKind::season ? "_brinmoor" : "_calverin");
                         });

// Wrapping the result in std::string makes this a comparison of contents. It pins the bare text,
// while OptionsTable checks it as printed, with the line feed added.
TEST(HelpText, BothProgramsExactly) {
  EXPECT_EQ(std::string(help_text(ProgramKind::season)), season_help);
  EXPECT_EQ(std::string(help_text(ProgramKind::density)), density_help);
}

// These are the same lower-case words that the table accepts after -s and -d, so an option turned
// back into its word matches what was typed.
TEST(OptionWords, AsGivenOnTheCommandLine) {
  EXPECT_EQ(std::string(species_word(SpeciesKind::aegypti)), "aegypti");
  EXPECT_EQ(std::string(species_word(SpeciesKind::albopictus)), "albopictus");
  EXPECT_EQ(std::string(disease_word(DiseaseKind::chik)), "chik");
  EXPECT_EQ(std::string(disease_word(DiseaseKind::deng)), "deng");
  EXPECT_EQ(std::string(disease_word(DiseaseKind::zika)), "zika");
}

}  // namespace
