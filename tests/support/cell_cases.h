// What the whole-cell tests of both programs share: every species with every
// disease, parameter rows from the four fields the model reads, and a run's
// settings and draws for a list of rows.
#pragma once

#include <gsl/gsl_rng.h>

#include <utility>
#include <vector>

#include "common/run/run_setup.h"

struct Combo {
  SpeciesKind species;
  DiseaseKind disease;
};

inline std::vector<Combo> combos() {
  std::vector<Combo> all;
  for (SpeciesKind species : {SpeciesKind::albopictus, SpeciesKind::aegypti}) {
    for (DiseaseKind disease : {DiseaseKind::chik, DiseaseKind::deng, DiseaseKind::zika}) all.push_back({species, disease});
  }
  return all;
}

// density_alpha, window_days, logistic_slope and logistic_midpoint in fields 4 to 7.
inline ParamRow row(double alpha, double window, double slope, double midpoint) {
  ParamRow r{};
  r[4] = alpha;
  r[5] = window;
  r[6] = slope;
  r[7] = midpoint;
  return r;
}

// A run's settings and draws (an MT19937 generator set to `seed`) for the given rows.
struct TestRun {
  RunSettings settings;
  CellContext context;
  TestRun(ProgramKind program, const Combo& c, std::vector<ParamRow> rows, EvaluationMode evaluation,
          unsigned long seed) {
    settings.program = program;
    settings.options.species = c.species;
    settings.options.disease = c.disease;
    settings.coefficients = occurrence_coefficients(c.species, ContinentKind::europe);
    settings.evaluation = evaluation;
    settings.table.rows = std::move(rows);
    settings.table.count = 200 * static_cast<long long>(settings.table.rows.size()) + 1;
    context.settings = &settings;
    gsl_rng* generator = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(generator, seed);
    context.draws.per_iteration.resize(settings.table.rows.size());
    for (DiseaseParams& p : context.draws.per_iteration) draw_disease_params(c.disease, c.species, generator, p);
    gsl_rng_free(generator);
  }
};
