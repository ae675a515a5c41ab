// season_screen_bench: the season program's per-cell cost on warm synthetic
// cells, through the screen (with the month starts in lanes) and through the
// literal evaluation, against the "exp floor" (one libm exp per iteration and
// day on the model's own arguments), all timed in the same run and printed as
// ratios to the floor.
//
//   season_screen_bench [cells [iterations [fast [CASE]]]]   default 40 cells, 500 iterations;
//   "fast" skips the literal loop and its comparison, "profile" runs the
//   screened path alone (no figures, for perf); CASE (e.g. "aegypti zika")
//   runs that species and disease alone
#include <gsl/gsl_rng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/warm_workload.h"
#include "common/model/evaluation.h"
#include "common/model/month_batch.h"
#include "common/model/reference_evaluation.h"
#include "common/model/vector_traits.h"
#include "common/model/window_sums.h"
#include "season/season_screen.h"
#include "season/season_stats.h"

namespace {

using namespace bench;

struct Figures {
  double floor_ms = 0, fast_ms = 0, exact_ms = 0, kernel_ms = 0, tables_ms = 0, months_ms = 0;
  long undecided = 0, pairs = 0;
  double check = 0;
};

// One cell's screened path, from its tables to its season lengths and monthly
// means; a function of its own so that a profiler can take it alone
// (valgrind --tool=callgrind --toggle-collect='*fast_cell_path*').
__attribute__((noinline)) void fast_cell_path(const CellInputs& cell, const Workload& w, const WindowLengths& lengths,
                                              const std::vector<IterationInputs>& inputs, const IterationPlan& plan,
                                              int iterations, DayTables& tables, WindowSums& sums, ScreenDays& screen,
                                              MonthTables& months, MonthlySeries& R0, std::vector<char>& taken,
                                              DailyR0& r0, std::vector<double>& lengths_fast,
                                              std::array<double, 12>& fast_months) {
  fast_months.fill(0);
  prepare_day_tables(cell, tables);
  fill_window_sums(*cell.temps, lengths, sums);
  fold_cell_days(cell, tables, sums, lengths, screen);
  prepare_month_tables(cell, tables, sums, plan, months);
  evaluate_months_taken(cell, months, plan, w.draws, R0, taken);
  double muV = -999;
  Diagnostics diag;
  for (int i = 0; i < iterations; ++i) {
    const IterationInputs& it = inputs[i];
    ScreenedDays days;
    const double* month_R0 = taken[i] ? R0.samples[i].data() : nullptr;
    screened_iteration(cell, tables, it, window_sum_row(sums, lengths, it.window_days), screen, w.draws[i], month_R0,
                       muV, r0, days, diag);
    if (month_R0 == nullptr) {
      for (int m = 0; m < 12; ++m) R0.samples[i][m] = r0[MonthStart[m]];
    }
    screened_season_length(days, r0, lengths_fast[i], diag);
  }
  add_sample_means(R0.samples, fast_months);
}

enum class Mode { all, fast, profile };

void run_species(SpeciesKind species, DiseaseKind disease, int cells, int iterations, Mode mode, Figures& f) {
  const Workload w = make_workload(species, disease, cells, iterations);
  std::vector<int> windows;
  for (const ParamRow& r : w.rows) windows.push_back(window_days(r));
  const WindowLengths lengths = window_lengths(windows);
  // As the program: the run's iteration inputs once, for every cell.
  std::vector<IterationInputs> inputs;
  for (const ParamRow& r : w.rows) inputs.push_back(iteration_inputs(r));
  const IterationPlan plan = plan_iterations(inputs);
  DayTables tables;
  ScreenDays screen;
  WindowSums sums;
  MonthTables months;
  MonthlySeries R0;
  std::vector<char> taken;
  R0.samples.resize(iterations);
  DailyR0 r0{};
  std::vector<double> lengths_fast(iterations), lengths_exact(iterations);
  for (int c = 0; c < cells; ++c) {
    const CellInputs cell{species, disease, &w.temps[c], w.occurrence[c], w.population[c]};
    std::array<double, 12> fast_months{}, exact_months{};
    if (mode == Mode::profile) {
      f.fast_ms += best_of_five([&](int) {
        fast_cell_path(cell, w, lengths, inputs, plan, iterations, tables, sums, screen, months, R0, taken, r0,
                       lengths_fast, fast_months);
      });
      continue;
    }
    fill_window_sums(w.temps[c], lengths, sums);
    std::vector<std::vector<double>> means;
    for (const ParamRow& r : w.rows) {
      const double* row = window_sum_row(sums, lengths, window_days(r));
      means.emplace_back(days_in_year);
      for (int t = 0; t < days_in_year; ++t) means.back()[t] = window_mean(row, window_days(r), t);
    }

    // The floor: the same exp arguments the model takes.
    f.floor_ms += best_of_five([&](int) {
      double sink = 0;
      for (int i = 0; i < iterations; ++i) {
        const ParamRow& r = w.rows[i];
        for (int t = 0; t < days_in_year; ++t) {
          sink += std::exp((-logistic_slope(r)) * (means[i][t] - logistic_midpoint(r)));
        }
      }
      f.check += sink * 1e-300;
    });

    // The screened path, from the cell's tables to its season lengths.
    f.fast_ms += best_of_five([&](int) {
      fast_cell_path(cell, w, lengths, inputs, plan, iterations, tables, sums, screen, months, R0, taken, r0,
                     lengths_fast, fast_months);
    });

    // Its parts: the cell's tables, and the month starts of every iteration.
    f.tables_ms += best_of_five([&](int) {
      prepare_day_tables(cell, tables);
      fill_window_sums(w.temps[c], lengths, sums);
      fold_cell_days(cell, tables, sums, lengths, screen);
      prepare_month_tables(cell, tables, sums, plan, months);
    });
    f.months_ms += best_of_five([&](int) { evaluate_months_taken(cell, months, plan, w.draws, R0, taken); });

    // The screen alone, and how many days it left undecided.
    std::vector<ScreenIteration> folded;
    for (int i = 0; i < iterations; ++i) {
      const IterationInputs it = iteration_inputs(w.rows[i]);
      folded.push_back(fold_iteration(cell, screen, it, window_sum_row(sums, lengths, it.window_days), w.draws[i]));
    }
    f.kernel_ms += best_of_five([&](int rep) {
      for (const ScreenIteration& s : folded) {
        DayBits above, at_most;
        screen_days(screen, s, above, at_most);
        if (rep > 0) continue;
        f.undecided += screened_days;
        f.pairs += screened_days;
        for (int k = 0; k < 6; ++k) f.undecided -= __builtin_popcountll(above[k] | at_most[k]);
      }
    });

    if (mode == Mode::fast) continue;
    // The literal evaluation (ARBO_EVALUATION=literal), every day on the spot.
    const Clock::time_point t0 = Clock::now();
    double muV = -999;
    Diagnostics diag;
    for (int i = 0; i < iterations; ++i) {
      const IterationInputs& it = inputs[i];
      DiseaseParams params = w.draws[i];
      for (int t = 0; t < days_in_year; ++t) {
        r0[t] = reference_R0(cell, t, reference_density(cell, it, t, diag), params, muV, diag);
      }
      for (int m = 0; m < 12; ++m) exact_months[m] += r0[MonthStart[m]] / iterations;
      season_length(r0, lengths_exact[i], diag);
    }
    f.exact_ms += ms_since(t0);
    if (fast_months != exact_months || lengths_fast != lengths_exact) {
      std::fprintf(stderr, "season_screen_bench: cell %d differs between the paths\n", c);
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int cells = argc > 1 ? std::atoi(argv[1]) : 40;
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 500;
  const std::string how = argc > 3 ? argv[3] : "";
  const Mode mode = how == "fast" ? Mode::fast : how == "profile" ? Mode::profile : Mode::all;
  const std::string only = argc > 4 ? argv[4] : "";
  std::printf("%d warm cells x %d iterations, screen on %s\n", cells, iterations, cpu_has_avx2() ? "AVX2" : "SSE2");
  std::printf("%-18s %8s %8s %10s %10s %13s %12s %12s %12s %s\n", "species, disease", "floor ms", "fast ms",
              "literal ms", "fast/floor", "literal/floor", "tables/floor", "months/floor", "screen/floor",
              "undecided days");
  double check = 0;
  for (const Case& c : cases) {
    if (!only.empty() && only != c.name) continue;
    Figures f;
    run_species(c.species, c.disease, cells, iterations, mode, f);
    check += f.check;
    if (mode == Mode::profile) {
      std::printf("%-18s %8s %8.3f (profile: the screened path alone)\n", c.name, "", f.fast_ms / cells);
      continue;
    }
    std::printf("%-18s %8.3f %8.3f %10.3f %10.3f %13.2f %12.3f %12.3f %12.3f %ld / %ld\n", c.name, f.floor_ms / cells,
                f.fast_ms / cells, f.exact_ms / cells, f.fast_ms / f.floor_ms, f.exact_ms / f.floor_ms,
                f.tables_ms / f.floor_ms, f.months_ms / f.floor_ms, f.kernel_ms / f.floor_ms, f.undecided, f.pairs);
  }
  std::printf("(per suitable cell, best of five; checksum %g)\n", check);
  return 0;
}
