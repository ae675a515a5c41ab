// Climatic suitability of a cell for the species, before any Monte-Carlo work.
#pragma once

#include <array>

#include "common/text/diagnostics.h"
#include "common/text/options.h"

// 1 when covariate 3 exceeds 200 and some month's gonotrophic cycle is shorter
// than the vector's life span 1/muV; else 0. The first such month ends the scan.
double mask_suitability(SpeciesKind species, const std::array<double, 12>& monthly_temps, double covariate3,
                        Diagnostics& diag);
