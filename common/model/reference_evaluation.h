// The literal evaluation: every model function called on the spot for one
// cell, iteration and day, in the documented order, with no tables. It is the
// reference the tabled and fast paths are tested against, and whole runs can
// use it (ARBO_EVALUATION=literal).
#pragma once

#include "common/model/disease_params.h"
#include "common/model/evaluation.h"
#include "common/text/diagnostics.h"

// compute_density_scale (with the d test), calculate_meanTemp_day,
// logistic_function_density_day, check_density.
double reference_density(const CellInputs& cell, const IterationInputs& it, int day, Diagnostics& diag);

// biting_rate, mortality_rate from the carried `muV`, their tests,
// update_disease_rates into `params`, calculate_R0_day.
double reference_R0(const CellInputs& cell, int day, double density, DiseaseParams& params, double& muV,
                    Diagnostics& diag);
