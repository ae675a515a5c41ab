// The run's random number generator: one new generator per suitable cell.
#pragma once

#include <gsl/gsl_rng.h>

// The global generator handle; it exists only while a suitable cell runs.
extern gsl_rng* R;

// Routes GSL errors into the run's own error path: "error: GSL: %s\n" on
// stderr instead of GSL's abort.
void install_gsl_error_handler();

// gsl_rng_env_setup, then gsl_rng_alloc(gsl_rng_default) into R. Returns 1
// when GSL reported an error (already printed by the handler), else 0.
int create_generator();

void free_generator();
