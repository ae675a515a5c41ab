// What the whole-cell tests of both programs share: every species with every
// disease, parameter rows from the four fields the model reads (and rows that
// print among them), a run's settings and draws for a list of rows, and
// suitable cells of a warm year and its variants.
#pragma once

#include <gsl/gsl_rng.h>

#include <array>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "common/run/cell_reader.h"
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

// `rows` with rows among them whose evaluations print (a negative alpha at 3, a
// NaN alpha at 7, a window of 0 days at 8, a NaN slope at `nan_slope`) and rows
// out of the ordinary that print nothing: a window of -3 days at 12 (zero
// means), an exp that overflows at 14, an alpha of -0.0 at 16.
inline std::vector<ParamRow> with_rows_that_print(std::vector<ParamRow> rows, std::size_t nan_slope) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  rows.at(3) = row(-500, 14, 0.4, 15);
  rows.at(7) = row(nan, 14, 0.4, 15);
  rows.at(8) = row(800, 0, 0.4, 15);
  rows.at(12) = row(800, -3, 0.4, 15);
  rows.at(14) = row(800, 14, -800, 15);
  rows.at(16) = row(-0.0, 14, 0.4, 15);
  rows.at(nan_slope) = row(800, 14, nan, 15);
  return rows;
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

// A warm year's monthly means, as of southern Europe.
inline constexpr std::array<double, 12> warm = {6.0, 6.5, 9.4, 14.7, 19.0, 23.3, 25.5, 24.3, 21.9, 17.2, 12.1, 8.1};

inline std::array<double, 12> shifted(double by) {
  std::array<double, 12> m = warm;
  for (double& t : m) t += by;
  return m;
}

inline std::array<double, 12> with_month(std::array<double, 12> m, int month, double value) {
  m[static_cast<std::size_t>(month)] = value;
  return m;
}

// Of the month starts only 1 January has a temperature (25 degrees in January,
// 24 in December, no other month).
inline std::array<double, 12> only_january_and_december() {
  std::array<double, 12> m;
  m.fill(std::numeric_limits<double>::quiet_NaN());
  m[0] = 25;
  m[11] = 24;
  return m;
}

// A whole cell of a table of cases.
struct CellCase {
  const char* name;
  std::array<double, 12> months;
  double population;
};

// A suitable cell as the reader hands it on, entering with `muV`, with the muV
// it hands on as predicted.
inline CellTask suitable_task(const RunSettings& settings, const std::array<double, 12>& months, double population,
                              double muV) {
  CellTask task;
  task.kind = CellClass::suitable;
  task.record.covariates = {10, 26, 18, 250, 100, 60};
  task.record.population = population;
  task.record.monthly_temps = months;
  task.muV = muV;
  task.muV_after = muV_after_cell(settings, task.record, muV);
  return task;
}
