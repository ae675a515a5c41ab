// Generators are never seeded here: each starts from GSL's default or
// environment-given seed, so every suitable cell sees the same draws.
#include "common/random.h"

#include <cstdio>

#include <gsl/gsl_errno.h>

gsl_rng* R = nullptr;

namespace {

void report_gsl_error(const char* reason, const char* /*file*/, int /*line*/, int /*gsl_errno*/) {
  std::fprintf(stderr, "error: GSL: %s\n", reason);
}

}  // namespace

void install_gsl_error_handler() { gsl_set_error_handler(&report_gsl_error); }

int create_generator() {
  // Both calls report failure through their result after the handler ran.
  if (gsl_rng_env_setup() == nullptr) return 1;
  R = gsl_rng_alloc(gsl_rng_default);
  return R == nullptr ? 1 : 0;
}

void free_generator() {
  gsl_rng_free(R);
  R = nullptr;
}
