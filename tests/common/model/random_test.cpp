// The run's draws: made once from a generator set up as GSL's environment
// says, with what GSL prints kept as text instead of reaching stderr.
#include "common/model/random.h"

#include <cstdlib>
#include <string>

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// The draws of `iterations` iterations from a fresh generator of the type and seed.
std::vector<DiseaseParams> expected_draws(const gsl_rng_type* type, unsigned long seed, DiseaseKind disease,
                                          SpeciesKind species, int iterations) {
  // The seed is set explicitly, so the expected values do not depend on GSL's environment
  // variables.
  gsl_rng* generator = gsl_rng_alloc(type);
  gsl_rng_set(generator, seed);
  std::vector<DiseaseParams> draws(static_cast<std::size_t>(iterations));
  // One generator runs through all iterations, so element i depends on the draws before it. The
  // drawing function is the real one: these tests check generator, seed and order, not the
  // distributions.
  for (DiseaseParams& p : draws) draw_disease_params(disease, species, generator, p);
  gsl_rng_free(generator);
  return draws;
}

void expect_same(const std::vector<DiseaseParams>& got, const std::vector<DiseaseParams>& want) {
  // A fatal assertion, because the loop indexes both vectors by got's size and would read past the
  // end of a shorter want. It returns from this function only, not from the calling test.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].omegaV, want[i].omegaV) << i;
    EXPECT_EQ(got[i].prob_c, want[i].prob_c) << i;
    EXPECT_EQ(got[i].prob_b, want[i].prob_b) << i;
    EXPECT_EQ(got[i].infectious_period, want[i].infectious_period) << i;
    EXPECT_EQ(got[i].ps, want[i].ps) << i;
  }
}

// Runs the set-up under a capture of stderr and fails the test if anything is written there
// directly. The error handler must be installed first: GSL's default handler aborts the program,
// which would end the whole test run on an unknown generator type.
RunDraws prepared(DiseaseKind disease, SpeciesKind species, int iterations) {
  install_gsl_error_handler();
  RunDraws draws;
  const std::string direct = capture_stderr([&] { draws = prepare_run_draws(disease, species, iterations); });
  EXPECT_EQ(direct, "") << "GSL's set-up text must be captured";
  return draws;
}

}  // namespace

TEST(RunDraws, DefaultGeneratorAndSeedSayNothing) {
  // Environment variables belong to the process and outlive a test, so each test sets or clears
  // both before preparing draws.
  unsetenv("GSL_RNG_TYPE");
  unsetenv("GSL_RNG_SEED");
  for (const DiseaseKind disease : {DiseaseKind::chik, DiseaseKind::deng, DiseaseKind::zika}) {
    for (const SpeciesKind species : {SpeciesKind::albopictus, SpeciesKind::aegypti}) {
      const RunDraws draws = prepared(disease, species, 7);
      EXPECT_FALSE(draws.failed);
      EXPECT_EQ(draws.setup_text, "");
      // Without the variables GSL falls back to mt19937 with seed 0.
      expect_same(draws.per_iteration, expected_draws(gsl_rng_mt19937, 0, disease, species, 7));
    }
  }
}

TEST(RunDraws, EnvironmentSeedAndTypeAreUsedAndTheirLinesKept) {
  setenv("GSL_RNG_TYPE", "taus2", 1);
  setenv("GSL_RNG_SEED", "12345", 1);
  const RunDraws draws = prepared(DiseaseKind::chik, SpeciesKind::albopictus, 3);
  EXPECT_FALSE(draws.failed);
  EXPECT_EQ(draws.setup_text, "GSL_RNG_TYPE=taus2\nGSL_RNG_SEED=12345\n");
  expect_same(draws.per_iteration, expected_draws(gsl_rng_taus2, 12345, DiseaseKind::chik, SpeciesKind::albopictus, 3));
}

TEST(RunDraws, UnknownTypeFailsWithGslsTextAndOurHandlersLine) {
  setenv("GSL_RNG_TYPE", "no_such_generator", 1);
  unsetenv("GSL_RNG_SEED");
  const RunDraws draws = prepared(DiseaseKind::deng, SpeciesKind::aegypti, 3);
  EXPECT_TRUE(draws.failed);
  EXPECT_TRUE(draws.per_iteration.empty());
  // rfind with position 0 matches only at the start, so this is a prefix test. The generator names
  // between this opening and the tail depend on the installed GSL and are not compared.
  EXPECT_EQ(draws.setup_text.rfind("GSL_RNG_TYPE=no_such_generator not recognized\nValid generator types are:\n", 0), 0u);
  const std::string tail = "error: GSL: unknown generator\n";
  // Without this guard the unsigned subtraction below would wrap on a short text and substr would
  // throw.
  ASSERT_GE(draws.setup_text.size(), tail.size());
  EXPECT_EQ(draws.setup_text.substr(draws.setup_text.size() - tail.size()), tail);
}

TEST(RunDraws, NoIterationsDrawNothing) {
  unsetenv("GSL_RNG_TYPE");
  unsetenv("GSL_RNG_SEED");
  const RunDraws draws = prepared(DiseaseKind::chik, SpeciesKind::aegypti, 0);
  // Zero iterations count as success, so an empty vector alone does not mean failure; failed has
  // to be read.
  EXPECT_FALSE(draws.failed);
  EXPECT_TRUE(draws.per_iteration.empty());
}
