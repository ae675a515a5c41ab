// Generators are never seeded here: GSL's default or environment-given seed
// makes the stream, which is the same for every suitable cell of a run.
#include "common/model/random.h"

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_rng.h>

namespace {

void report_gsl_error(const char* reason, const char* /*file*/, int /*line*/, int /*gsl_errno*/) {
  std::fprintf(stderr, "error: GSL: %s\n", reason);
}

// A file that fd 2 can be pointed at while GSL prints: anonymous memory, or
// an unlinked temporary file where memfd is unavailable. -1 if neither.
int open_capture() {
  const int fd = memfd_create("gsl-setup", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  std::FILE* file = std::tmpfile();
  return file == nullptr ? -1 : dup(fileno(file));
}

std::string read_all(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) != 0) return text;
  char block[4096];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(got));
  return text;
}

// Runs gsl_rng_env_setup and gsl_rng_alloc with stderr captured into `text`.
gsl_rng* set_up_generator(std::string& text) {
  std::fflush(stderr);
  const int capture = open_capture();
  const int saved = capture >= 0 ? dup(2) : -1;
  if (saved >= 0) dup2(capture, 2);
  gsl_rng* generator = nullptr;
  // Both calls report failure through their result after the handler ran.
  if (gsl_rng_env_setup() != nullptr) generator = gsl_rng_alloc(gsl_rng_default);
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
    text = read_all(capture);
  }
  if (capture >= 0) close(capture);
  return generator;
}

}  // namespace

void install_gsl_error_handler() { gsl_set_error_handler(&report_gsl_error); }

RunDraws prepare_run_draws(DiseaseKind disease, SpeciesKind species, int iterations) {
  RunDraws draws;
  gsl_rng* generator = set_up_generator(draws.setup_text);
  if (generator == nullptr) {
    draws.failed = true;
    return draws;
  }
  draws.per_iteration.resize(static_cast<std::size_t>(iterations > 0 ? iterations : 0));
  for (DiseaseParams& p : draws.per_iteration) draw_disease_params(disease, species, generator, p);
  gsl_rng_free(generator);
  return draws;
}
