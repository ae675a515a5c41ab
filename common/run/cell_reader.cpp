// The reader runs ahead of the simulations, so everything it derives must come
// from the input lines alone: the class and the muV a cell hands on.
#include "common/run/cell_reader.h"

#include <cstring>

#include "common/model/mask_suitability.h"
#include "common/model/temperature.h"
#include "common/model/vector_traits.h"
#include "common/run/interrupt.h"

CellClass classify_cell(const RunSettings& s, const CellRecord& record, Diagnostics& diag) {
  if (!cell_is_valid(record, s.program)) return CellClass::missing_data;
  if (s.program == ProgramKind::season && record.population <= 10) return CellClass::low_population;
  const double mask = mask_suitability(s.options.species, record.monthly_temps, record.covariates[3], diag);
  return mask != 0 ? CellClass::suitable : CellClass::unsuitable;
}

double muV_after_cell(const RunSettings& s, const CellRecord& record, double entry) {
  if (iteration_count(s) == 0) return entry;
  // calverin evaluates R0 only in cells of more than 10 people, on month starts.
  const bool season = s.program == ProgramKind::season;
  if (!season && record.population <= 10) return entry;
  DailyTemps temps;
  from_monthly_to_daily_Temp(record.monthly_temps, temps);
  const SpeciesKind species = s.options.species;
  for (int k = season ? days_in_year - 1 : months_in_year - 1; k >= 0; --k) {
    const double T = temps[season ? k : MonthStart[k]];
    if (!mortality_keeps_current(species, T)) return mortality_rate(species, T, entry);
  }
  return entry;
}

ReadStatus read_next_cell(AreaFiles& files, const CellContext& context, CarriedState& carried, CellTask& task) {
  task.diagnostics.text.clear();
  const ReadStatus read = read_cell(files, carried.record, task.diagnostics);
  if (read == ReadStatus::failed && interrupt_received()) {
    // A wait for input ended by a signal: the run stops as at any interruption.
    task.diagnostics.text.clear();
    return ReadStatus::end;
  }
  if (read != ReadStatus::cell) return read;
  task.record = carried.record;
  task.kind = classify_cell(*context.settings, task.record, task.diagnostics);
  task.muV = carried.muV;
  if (task.kind == CellClass::suitable) carried.muV = muV_after_cell(*context.settings, task.record, carried.muV);
  task.muV_after = carried.muV;
  return read;
}

int check_muV_after(const CellTask& task, double simulated, Diagnostics& diag) {
  if (std::memcmp(&simulated, &task.muV_after, sizeof simulated) == 0) return 0;
  append_diagnosticf(diag, "error: internal: cell %ld hands on a muV other than predicted\n", task.index + 1);
  return 1;
}
