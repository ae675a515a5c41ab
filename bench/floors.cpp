// The yardsticks of the benchmark, measured on this machine in the same run as
// the programs: libm's exp on realistic arguments (the "exp floor" of a
// suitable cell), the table reader against a plain count of its lines, and the
// cost of reading one cell of the workload's area.
//
//   bench_floors TABLE COVARIATES TEMPERATURES
// prints key=value lines; times are the fastest of several repeats.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "common/text/cell_record.h"
#include "common/text/readfile.h"

namespace {

constexpr int iterations = 500;
constexpr int repeats = 15;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Arguments as the density's logistic meets them: -slope * (window mean - midpoint)
// with slope 0.1 to 1, midpoint 10 to 20 degrees and window means of a warm year.
std::vector<double> exp_arguments(int days) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> slope(0.1, 1.0), midpoint(10.0, 20.0);
  std::vector<double> args;
  args.reserve(static_cast<std::size_t>(iterations) * days);
  for (int i = 0; i < iterations; ++i) {
    const double s = slope(random), m = midpoint(random);
    for (int d = 0; d < days; ++d) {
      const double t = 17.0 - 11.0 * std::cos(2.0 * M_PI * (d + 0.5) / days);
      args.push_back(-s * (t - m));
    }
  }
  return args;
}

// The fastest of the repeats of one pass of exp over every argument.
double exp_floor_ms(int days) {
  const std::vector<double> args = exp_arguments(days);
  volatile double sink = 0.0;
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const Clock::time_point start = Clock::now();
    double sum = 0.0;
    for (double a : args) sum += std::exp(a);
    sink = sink + sum;
    best = std::min(best, ms_since(start));
  }
  return best;
}

double table_read_ms(const char* path, long long& lines, std::size_t& rows) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const Clock::time_point start = Clock::now();
    const ParamTable table = load_param_table(path);
    best = std::min(best, ms_since(start));
    lines = table.count;
    rows = table.rows.size();
  }
  return best;
}

// What reading the file at memory speed costs: 1 MiB blocks, memchr for each line feed.
double line_count_floor_ms(const char* path) {
  std::vector<char> block(std::size_t{1} << 20);
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const Clock::time_point start = Clock::now();
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return -1;
    long long lines = 0;
    std::size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) {
      const char* p = block.data();
      const char* const end = p + n;
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++p;
        ++lines;
      }
    }
    std::fclose(file);
    best = std::min(best, ms_since(start));
  }
  return best;
}

double cell_read_us(const char* covariates, const char* temperatures, long& cells) {
  double best = 1e30;
  for (int r = 0; r < 5; ++r) {
    AreaFiles files;
    files.covariates = std::fopen(covariates, "r");
    files.temperatures = std::fopen(temperatures, "r");
    if (files.covariates == nullptr || files.temperatures == nullptr) return -1;
    CellRecord cell;
    Diagnostics diag;
    cells = 0;
    const Clock::time_point start = Clock::now();
    while (read_cell(files, cell, diag) == ReadStatus::cell) ++cells;
    const double ms = ms_since(start);
    std::fclose(files.covariates);
    std::fclose(files.temperatures);
    free_line(files.covariate_line);
    free_line(files.temperature_line);
    if (cells > 0) best = std::min(best, 1000.0 * ms / static_cast<double>(cells));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: bench_floors TABLE COVARIATES TEMPERATURES\n", stderr);
    return 2;
  }
  std::printf("exp_floor_365_ms=%.4f\n", exp_floor_ms(365));
  std::printf("exp_floor_12_ms=%.4f\n", exp_floor_ms(12));
  long long lines = 0;
  std::size_t rows = 0;
  const double table_ms = table_read_ms(argv[1], lines, rows);
  std::printf("table_read_ms=%.3f\ntable_lines=%lld\ntable_iterations=%zu\n", table_ms, lines, rows);
  std::printf("line_count_floor_ms=%.3f\n", line_count_floor_ms(argv[1]));
  long cells = 0;
  const double read_us = cell_read_us(argv[2], argv[3], cells);
  std::printf("cell_read_us=%.3f\ncells_read=%ld\n", read_us, cells);
  return 0;
}
