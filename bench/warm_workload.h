// The benchmarks' warm synthetic workload: cells with a warm summer, rows
// drawn as the example table's, the draws of GSL's default generator; and the
// best-of-five timer. Shared by the season and density benchmarks.
#pragma once

#include <gsl/gsl_rng.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/model/disease_params.h"
#include "common/model/temperature.h"
#include "common/text/readfile.h"

namespace bench {

struct Lcg {
  std::uint64_t s;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * 0x1.0p-53;
  }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
};

using Clock = std::chrono::steady_clock;
inline double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Workload {
  std::vector<DailyTemps> temps;
  std::vector<double> occurrence, population;
  std::vector<ParamRow> rows;
  std::vector<DiseaseParams> draws;
};

// Warm cells (a month between 19 and 30 degrees) and rows drawn as the example table's.
inline Workload make_workload(SpeciesKind species, DiseaseKind disease, int cells, int iterations) {
  Workload w;
  Lcg rng{12345};
  const std::array<double, 12> warm = {6.0, 6.5, 9.4, 14.7, 19.0, 23.3, 25.5, 24.3, 21.9, 17.2, 12.1, 8.1};
  for (int c = 0; c < cells; ++c) {
    std::array<double, 12> monthly;
    const double offset = rng.uniform(-2, 4);
    for (int m = 0; m < 12; ++m) monthly[m] = warm[m] + offset + rng.uniform(-0.5, 0.5);
    DailyTemps t;
    from_monthly_to_daily_Temp(monthly, t);
    w.temps.push_back(t);
    w.occurrence.push_back(rng.uniform(0.2, 0.9));
    w.population.push_back(rng.uniform(500, 20000));
  }
  const double alpha = species == SpeciesKind::albopictus ? 800 : 60;
  for (int i = 0; i < iterations; ++i) {
    const double a = alpha * std::exp(rng.uniform(-1.5, 1.5));
    w.rows.push_back({0, 0, 0, 0, a, rng.uniform(1, 60), rng.uniform(0.1, 1), rng.uniform(10, 20)});
  }
  gsl_rng* generator = gsl_rng_alloc(gsl_rng_mt19937);
  for (int i = 0; i < iterations; ++i) {
    w.draws.emplace_back();
    draw_disease_params(disease, species, generator, w.draws.back());
  }
  gsl_rng_free(generator);
  return w;
}

// The best of five: the machine is shared, and the minimum is the least disturbed run.
template <typename F>
double best_of_five(F&& body) {
  double best = 1e300;
  for (int rep = 0; rep < 5; ++rep) {
    const Clock::time_point t0 = Clock::now();
    body(rep);
    best = std::min(best, ms_since(t0));
  }
  return best;
}

// Every species and disease, in the order the benchmarks print them.
struct Case {
  SpeciesKind species;
  DiseaseKind disease;
  const char* name;
};
constexpr Case cases[] = {{SpeciesKind::albopictus, DiseaseKind::deng, "albopictus deng"},
                          {SpeciesKind::albopictus, DiseaseKind::chik, "albopictus chik"},
                          {SpeciesKind::albopictus, DiseaseKind::zika, "albopictus zika"},
                          {SpeciesKind::aegypti, DiseaseKind::deng, "aegypti deng"},
                          {SpeciesKind::aegypti, DiseaseKind::chik, "aegypti chik"},
                          {SpeciesKind::aegypti, DiseaseKind::zika, "aegypti zika"}};

}  // namespace bench
