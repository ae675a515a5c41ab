// One screened iteration of the season program: the screen's decisions, the
// twelve month starts from their evaluation in lanes, the other exact days one at a time in day
// order, and the season length from the decided bits.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/model/window_sums.h"
#include "season/season_screen.h"

namespace {

// Month starts are always exact: the monthly means need their R0.
constexpr DayBits month_starts = [] {
  DayBits bits{};
  for (const int t : MonthStart) bits[t / 64] |= std::uint64_t{1} << (t % 64);
  return bits;
}();

constexpr DayBits all_days = [] {
  DayBits bits{};
  for (int t = 0; t < days_in_year; ++t) bits[t / 64] |= std::uint64_t{1} << (t % 64);
  return bits;
}();
constexpr int last_day = days_in_year - 1;

// The twelve month starts' R0 of an iteration, evaluated in lanes before the
// iteration (common/model/month_batch), into r0, and the bits of those above
// 1 into `above`.
void take_month_starts(const double* month_R0, DailyR0& r0, DayBits& above) {
  // Without a branch (whether R0 exceeds 1 is as good as random), into
  // words of its own.
  DayBits bits{};
#pragma GCC unroll 12
  for (int m = 0; m < months_in_year; ++m) {
    const int t = MonthStart[m];
    r0[t] = month_R0[m];
    bits[t / 64] |= static_cast<std::uint64_t>(month_R0[m] > 1.0) << (t % 64);
  }
  for (int w = 0; w < 6; ++w) above[w] |= bits[w];
}

}  // namespace

// The day bits go word by word: the screen stores them a 64-bit word at a
// time, and a vector load of two words just stored waits for both stores to
// retire (no store forwarding) for longer than the whole loop takes.
__attribute__((optimize("no-tree-vectorize"))) void screened_iteration(const CellInputs& cell, const DayTables& tables,
                                                                       const IterationInputs& it, const double* sums,
                                                                       const ScreenDays& days,
                                                                       const DiseaseParams& drawn,
                                                                       const double* month_R0, double& muV, DailyR0& r0,
                                                                       ScreenedDays& out, Diagnostics& diag) {
  const ScreenIteration s = fold_iteration(cell, days, it, sums, drawn);
  const bool screened = days.usable && s.usable;
  if (screened) {
    DayBits at_most;
    screen_days(days, s, out.above, at_most);
    for (int w = 0; w < 6; ++w) {
      out.exact[w] = (all_days[w] & ~(out.above[w] | at_most[w])) | month_starts[w];
      out.above[w] &= ~out.exact[w];
    }
  } else {
    out.above.fill(0);
    out.exact = all_days;
  }
  out.nan_day = false;
  DiseaseParams params = drawn;
  const double* means = sums != nullptr ? out.means.data() : nullptr;
  // The albopictus scale is the same quotient of the same operands on every
  // day (its denominator has no temperature): taken once per iteration, at
  // its first exact day.
  const bool albopictus = cell.species == SpeciesKind::albopictus;
  double albopictus_scale = 0;
  bool scale_known = false;
  // Month starts evaluated in lanes printed nothing, so the other days' lines
  // keep their order; R0 above 1 is neither NaN nor any test's.
  const bool in_lanes = month_R0 != nullptr;
  if (in_lanes) take_month_starts(month_R0, r0, out.above);
  // The days left to evaluate one at a time. A month start taken from the
  // lanes leaves behind what its evaluation would: the month's own muV (the
  // factors keep none), the disease rates being every day's own. In a screened cell no day
  // keeps the carried muV, so the month starts can simply be left out.
  const bool without_month_starts = in_lanes && days.usable;
  const auto one_by_one = [&](int w) { return out.exact[w] & (without_month_starts ? ~month_starts[w] : ~0ULL); };
  // The exact days in day order, so that their lines come out as in the exact run.
  for (int w = 0; w < 6; ++w) {
    for (std::uint64_t x = one_by_one(w); x != 0; x &= x - 1) {
      const int t = w * 64 + __builtin_ctzll(x);
      if (in_lanes && has_day(month_starts, t)) {
        muV = tables.muV[t];
        continue;
      }
      if (sums != nullptr) out.means[t] = window_mean(sums, it.window_days, t);
      if (albopictus && !scale_known) {
        albopictus_scale = density_scale_of_day(cell, tables, it.density_alpha, 0);
        scale_known = true;
      }
      const double scale = albopictus ? albopictus_scale : density_scale_of_day(cell, tables, it.density_alpha, t);
      const double density =
          evaluate_density_with(cell, tables, it, scale, day_mean_temperature(cell, it, means, t), t, diag);
      const double R0 = evaluate_R0(cell, tables, t, density, params, muV, diag);
      r0[t] = R0;
      if (R0 > 1.0) set_day(out.above, t);
      if (std::isnan(R0)) out.nan_day = true;
    }
  }
  // A decided day 364 leaves the carried rate as its evaluation would: a cell
  // the screen takes has no NaN temperature, so no day keeps the carried one.
  if (screened && ((one_by_one(last_day / 64) >> (last_day % 64)) & 1) == 0) muV = tables.muV[last_day];
}

void fill_representatives(const ScreenedDays& days, DailyR0& r0) {
  for (int t = 0; t < days_in_year; ++t) {
    if (!has_day(days.exact, t)) r0[t] = has_day(days.above, t) ? 2.0 : 0.0;
  }
}

int screened_season_length(const ScreenedDays& days, DailyR0& r0, double& length, Diagnostics& diag) {
  if (!days.nan_day) {
    length = season_length_from_bits(days.above);
    return 0;
  }
  fill_representatives(days, r0);
  return season_length(r0, length, diag);
}
