// The basic reproduction number R0 of one model evaluation.
#pragma once

#include "common/diagnostics.h"
#include "common/disease_params.h"
#include "common/options.h"

// R0 = (h * s) * v with the host-to-vector, survival and vector-to-host
// factors; makes the dengue ps test before and the three R0 tests after,
// appending their lines to diag.
double calculate_R0_day(DiseaseKind disease, double k, double muV, double human_bite_fraction,
                        const DiseaseParams& params, double density, double population, Diagnostics& diag);
