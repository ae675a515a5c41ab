// The run's random draws. Every suitable cell would start a fresh generator
// from the same seed and so consume the same stream: the draws of every
// iteration are made once per run, and what GSL prints while setting the
// generator up is kept as text for every suitable cell's diagnostics.
#pragma once

#include <string>
#include <vector>

#include "common/model/disease_params.h"
#include "common/text/options.h"

// Routes GSL errors into the run's own error path: "error: GSL: %s\n" on
// stderr instead of GSL's abort.
void install_gsl_error_handler();

struct RunDraws {
  std::string setup_text;                    // gsl_rng_env_setup's lines and any GSL error, as printed
  bool failed = false;                       // no generator: the first suitable cell stops
  std::vector<DiseaseParams> per_iteration;  // the draws of iteration i, from a record of -999s
};

// Sets up one generator as gsl_rng_env_setup and gsl_rng_alloc(gsl_rng_default)
// do, with the standard error stream captured around them, and makes the
// draws of `iterations` iterations from it. Call before any thread starts.
RunDraws prepare_run_draws(DiseaseKind disease, SpeciesKind species, int iterations);
