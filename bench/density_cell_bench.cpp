// density_cell_bench: the density program's per-cell cost on warm synthetic
// cells, from the cell's tables through its month-start evaluations to its
// pending peaks, against its "exp floor" (one libm exp per iteration and
// month on the model's own arguments), both timed in the same run and printed
// as ratios to the floor; for every species and disease. With "literal" it
// also times the one-evaluation-at-a-time path and checks that both give the
// same samples bit for bit.
//
//   density_cell_bench [cells [iterations [literal]]]   default 200 cells, 500 iterations
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/warm_workload.h"
#include "common/model/evaluation.h"
#include "common/model/reference_evaluation.h"
#include "common/model/window_sums.h"
#include "common/model/month_batch.h"
#include "density/peak_stats.h"

namespace {

using namespace bench;

struct Figures {
  double floor_ms = 0, fast_ms = 0, literal_ms = 0;
  long plain_iterations = 0;  // iterations the side-by-side path left to the plain one
  double check = 0;
};

// The one-at-a-time path of the month starts, as ARBO_EVALUATION=literal runs it.
void literal_months(const CellInputs& cell, const std::vector<IterationInputs>& inputs,
                    const std::vector<DiseaseParams>& draws, MonthlySeries& density, MonthlySeries& R0) {
  const int n = static_cast<int>(draws.size());
  double muV = -999;
  Diagnostics diag;
  density.mean.fill(0);
  R0.mean.fill(0);
  for (int i = 0; i < n; ++i) {
    DiseaseParams params = draws[i];
    for (int m = 0; m < months_in_year; ++m) {
      const int t = MonthStart[m];
      const double d = reference_density(cell, inputs[i], t, diag);
      density.samples[i][m] = d;
      density.mean[m] += d / n;
      const double r = reference_R0(cell, t, d, params, muV, diag);
      R0.samples[i][m] = r;
      R0.mean[m] += r / n;
    }
  }
}

void run_case(const Case& c, int cells, int iterations, bool literal, Figures& f) {
  const Workload w = make_workload(c.species, c.disease, cells, iterations);
  std::vector<IterationInputs> inputs;
  for (const ParamRow& r : w.rows) inputs.push_back(iteration_inputs(r));
  const IterationPlan plan = plan_iterations(inputs);
  DayTables tables;
  WindowSums sums{WindowDays::month_starts};
  MonthTables months;
  MonthlySeries density, R0, literal_density, literal_R0;
  for (MonthlySeries* s : {&density, &R0, &literal_density, &literal_R0}) s->samples.resize(iterations);
  for (int k = 0; k < cells; ++k) {
    const CellInputs cell{c.species, c.disease, &w.temps[k], w.occurrence[k], w.population[k]};
    // The floor: the exp arguments the model takes on the month starts.
    fill_window_sums(w.temps[k], plan.windows, sums);
    f.floor_ms += best_of_five([&](int) {
      double sink = 0;
      for (int i = 0; i < iterations; ++i) {
        const double* row = window_sum_row(sums, plan.windows, inputs[i].window_days);
        for (int m = 0; m < months_in_year; ++m) {
          sink += std::exp(logistic_exponent(inputs[i].logistic[0], window_mean(row, inputs[i].window_days, m),
                                             inputs[i].logistic[1]));
        }
      }
      f.check += sink * 1e-300;
    });
    // The cell as simulate_density_cell takes it, after its draws.
    f.fast_ms += best_of_five([&](int rep) {
      prepare_day_tables(cell, tables, MonthStart.data(), months_in_year);
      fill_window_sums(w.temps[k], plan.windows, sums);
      prepare_month_tables(cell, tables, sums, plan, months);
      density.mean.fill(0);
      R0.mean.fill(0);
      const int done = months.batched ? evaluate_months_from(cell, months, plan, w.draws, 0, density, R0) : 0;
      if (rep == 0) f.plain_iterations += iterations - done;
      const PendingPeaks peaks = pending_peaks(density, R0, iterations);
      f.check += peaks.density.deviation * 1e-300;
    });
    if (!literal) continue;
    const Clock::time_point t0 = Clock::now();
    literal_months(cell, inputs, w.draws, literal_density, literal_R0);
    f.literal_ms += ms_since(t0);
    if (f.plain_iterations == 0 &&
        (literal_density.mean != density.mean || literal_R0.mean != R0.mean ||
         literal_density.samples != density.samples || literal_R0.samples != R0.samples)) {
      std::fprintf(stderr, "density_cell_bench: cell %d of %s differs between the paths\n", k, c.name);
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int cells = argc > 1 ? std::atoi(argv[1]) : 200;
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 500;
  const bool literal = argc > 3 && std::strcmp(argv[3], "literal") == 0;
  std::printf("%d warm cells x %d iterations (density program, month starts)\n", cells, iterations);
  std::printf("%-18s %8s %8s %10s %10s %13s %s\n", "species, disease", "floor us", "fast us", "literal us",
              "fast/floor", "literal/floor", "plain iterations");
  double check = 0;
  for (const Case& c : cases) {
    Figures f;
    run_case(c, cells, iterations, literal, f);
    check += f.check;
    std::printf("%-18s %8.2f %8.2f %10.2f %10.2f %13.2f %ld\n", c.name, 1000 * f.floor_ms / cells,
                1000 * f.fast_ms / cells, 1000 * f.literal_ms / cells, f.fast_ms / f.floor_ms,
                f.literal_ms / f.floor_ms, f.plain_iterations);
  }
  std::printf("(per suitable cell, best of five; checksum %g)\n", check);
  return 0;
}
