// The environment is read once, at the start of the cell loop.
#include "common/run/thread_count.h"

#include <sched.h>

#include <cctype>
#include <cstdlib>

namespace {

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  return p;
}

// Reads one positive number at p; returns the position after it, or nullptr.
const char* read_count(const char* p, long& value) {
  p = skip_blanks(p);
  if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
  value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + (*p - '0');
    if (value > 1000000) value = 1000000;  // saturates; capped below anyway
  }
  return value > 0 ? skip_blanks(p) : nullptr;
}

int clamp_count(long value) { return value > max_threads ? max_threads : static_cast<int>(value); }

int affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? clamp_count(count) : 1;
}

}  // namespace

int parse_thread_count(const char* text, bool list_allowed) {
  if (text == nullptr) return 0;
  long first = 0;
  const char* p = read_count(text, first);
  if (p == nullptr) return 0;
  while (list_allowed && *p == ',') {
    long next = 0;
    p = read_count(p + 1, next);
    if (p == nullptr) return 0;
  }
  return *p == '\0' ? clamp_count(first) : 0;
}

int run_thread_count() {
  const int omp = parse_thread_count(std::getenv("OMP_NUM_THREADS"), true);
  if (omp > 0) return omp;
  const int slurm = parse_thread_count(std::getenv("SLURM_CPUS_PER_TASK"), false);
  if (slurm > 0) return slurm;
  return affinity_count();
}
