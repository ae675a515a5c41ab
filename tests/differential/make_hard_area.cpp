// make_hard_area: writes a project tree whose area is rich in the cases a fast
// or parallel run could get wrong, for runs compared byte for byte.
//
//   make_hard_area <dir> hard        ~90 cells of hostile and ordinary kinds, a 40-iteration table
//                                    with hostile rows among realistic ones
//   make_hard_area <dir> nan_rows    the same cells, and rows whose R0 is NaN or infinite every day
//                                    (windows of 0 days, NaN and overflowing alpha) as well
//   make_hard_area <dir> late_stop   3000 cells that are not simulated, then suitable ones, and a
//                                    one-line table: the first suitable cell stops the run
//
// Below <dir>: input_files/{albopictus,aegypti}_alpha_w_k_m.txt, input_files/hard/ with both area
// files, exp/{albopictus,aegypti}/hard/ and run/. Deterministic: a fixed-seed generator and
// fixed-point output only.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Rng {
  std::uint64_t s;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * 0x1.0p-53;
  }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
};

// A field as the programs read it: a number, or any text the cell-line rules allow.
std::string num(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, std::fabs(x) >= 1e15 || (x != 0 && std::fabs(x) < 1e-4) ? "%.6e" : "%.6f", x);
  return buf;
}

struct Cell {
  std::vector<std::string> covariates;  // 9 fields: lon, lat, c0..c5, population
  std::vector<std::string> temps;       // 12 fields
};

const double warm[12] = {6.0, 6.5, 9.4, 14.7, 19.0, 23.3, 25.5, 24.3, 21.9, 17.2, 12.1, 8.1};

Cell cell(double population, double shift, double c3 = 250, double c0 = 10) {
  Cell c;
  c.covariates = {"1.5", "40.5", num(c0), num(26), num(18), num(c3), num(100), num(60), num(population)};
  for (double t : warm) c.temps.push_back(num(t + shift));
  return c;
}

Cell flat_cell(double population, double temperature) {
  Cell c = cell(population, 0);
  for (auto& t : c.temps) t = num(temperature);
  return c;
}

std::vector<Cell> hard_cells() {
  Rng rng{2026};
  std::vector<Cell> cells;
  auto add = [&](Cell c) { cells.push_back(std::move(c)); };
  for (int i = 0; i < 8; ++i) add(cell(rng.uniform(200, 20000), rng.uniform(-2, 6)));
  Cell c;
  // Only January and December are numbers: of calverin's month starts only
  // 1 January has a temperature, and its muV is the one the cell hands on;
  // the next cell's NaN spring month starts carry it. (Early: calverin's runs
  // stop at the NaN June below.)
  for (int i = 0; i < 2; ++i) {
    c = cell(3000 + 1000 * i, 0);
    for (int m = 1; m < 11; ++m) c.temps[m] = "nan";
    c.temps[0] = num(25 + i);
    c.temps[11] = num(24);
    add(c);
    c = cell(2000, 3);
    for (int m = 0; m < 3; ++m) c.temps[m] = "nan";
    add(c);
  }
  // Flat years: R0 nearly constant, so some iteration hovers at 1 all year.
  for (double T : {21.0, 23.5, 26.0, 29.0}) add(flat_cell(3000, T));
  // NaN and infinite months (January infinity makes a missing-data cell).
  c = cell(2500, 2);
  c.temps[5] = "nan";
  add(c);
  c = cell(2500, 2);
  c.temps[6] = "inf";
  c.temps[1] = "-inf";
  add(c);
  c = cell(2500, 2);
  c.temps[0] = "inf";
  add(c);
  // Months past the Briere limits and d above 1; freezing months with k below 0.
  c = cell(4000, 0);
  c.temps[6] = num(44.5);
  c.temps[7] = num(47.2);
  c.temps[8] = num(39.5);
  add(c);
  c = cell(4000, 0);
  c.temps[0] = num(-30);
  c.temps[1] = num(-25);
  c.temps[11] = num(-22.5);
  add(c);
  c = cell(4000, 0);
  c.temps[7] = num(1e6);  // finite, but every exponent of its windows is extreme
  add(c);
  // Populations at and around the thresholds, huge, zero and infinite.
  for (double p : {10.0, 10.5, 10.000000000000002, 0.0, 1e15, 1e300, HUGE_VAL, -5.0}) add(cell(p, 3));
  // Fields a line does not supply carry the previous cell's value.
  c = cell(5000, 1);
  c.covariates[8] = "NA";
  add(c);
  c = cell(5000, 1);
  c.temps[3] = "x";
  c.covariates[2] = "";
  add(c);
  // Missing data and unsuitable climates.
  c = cell(5000, 1);
  c.covariates[2] = "nan";
  add(c);
  add(cell(5000, 1, 150));
  add(cell(5000, -12));
  // A long run of albopictus cells whose December is NaN: muV carries from cell to cell.
  for (int i = 0; i < 12; ++i) {
    c = cell(rng.uniform(500, 8000), rng.uniform(-1, 5));
    c.temps[11] = "nan";
    if (i % 4 == 3) c.temps[10] = "nan";
    add(c);
  }
  add(cell(1500, 4));
  c = cell(1500, 4);
  for (auto& t : c.temps) t = "nan";
  add(c);
  // Ordinary cells again, one identical to the first.
  for (int i = 0; i < 16; ++i) add(cell(rng.uniform(200, 20000), rng.uniform(-3, 7), rng.uniform(150, 320)));
  add(cells.front());
  return cells;
}

std::vector<Cell> late_stop_cells() {
  std::vector<Cell> cells;
  for (int i = 0; i < 3000; ++i) {
    Cell c = i % 3 == 0 ? cell(5, 3) : (i % 3 == 1 ? cell(2000, 3, 120) : cell(2000, 3));
    if (i % 3 == 2) c.covariates[3] = "nan";
    cells.push_back(c);
  }
  for (int i = 0; i < 5; ++i) cells.push_back(cell(3000, 2));
  return cells;
}

// Parameter rows: realistic draws with hostile ones among the rows iterations
// use; with `nan_rows` also rows that make every R0 of their iteration NaN or
// infinite (and so every monthly mean and season mean of the run).
std::vector<std::string> table(const std::string& species, int iterations, bool nan_rows) {
  Rng rng{species == "albopictus" ? 7u : 9u};
  const double alpha = species == "albopictus" ? 800 : 60;
  // Negative, zero and tiny alpha; windows beyond the year and negative; flat,
  // steep and negative slopes; an infinite midpoint.
  const std::vector<std::array<double, 4>> hostile = {
      {-50, 14, 0.4, 16}, {0, 14, 0.4, 16},    {300, 400, 0.4, 16},  {300, 365, 0.4, 16},      {300, 1, 0, 16},
      {300, 14, 50, 16},  {300, 14, -0.7, 16}, {1e-30, 14, 0.4, 16}, {300, 14, 0.4, HUGE_VAL}, {300, -2, 0.4, 16}};
  const std::vector<std::array<double, 4>> everywhere_nan = {
      {300, 0.4, 0.4, 16}, {NAN, 14, 0.4, 16}, {1e300, 14, 0.4, 16}};
  std::vector<std::array<double, 4>> rows;
  for (int i = 0; i < iterations; ++i) {
    // Log-uniform alpha over a wide range: some iteration puts R0 near 1.
    rows.push_back(
        {alpha * std::exp(rng.uniform(-4, 3)), rng.uniform(1, 60), rng.uniform(0.1, 1), rng.uniform(10, 20)});
  }
  for (std::size_t k = 0; k < hostile.size(); ++k) rows[3 * k + 2] = hostile[k];
  if (nan_rows) {
    for (std::size_t k = 0; k < everywhere_nan.size(); ++k) rows[3 * k + 1] = everywhere_nan[k];
  }
  std::vector<std::string> lines;
  const int count = iterations * 200 + 1;
  for (int line = 0; line < count; ++line) {
    std::string l = "-1532.8\t1.26\t0.66\t0.11";
    if (line % 200 != 0 || line == count - 1) {
      l += "\t1\t1\t1\t1";
    } else {
      for (double v : rows[line / 200]) l += "\t" + num(v);
    }
    lines.push_back(l);
  }
  return lines;
}

bool write(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
  return std::fclose(f) == 0;
}

std::string join(const std::vector<std::string>& fields) {
  std::string s;
  for (std::size_t i = 0; i < fields.size(); ++i) s += (i ? "\t" : "") + fields[i];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string variant = argc == 3 ? argv[2] : "";
  if (variant != "hard" && variant != "nan_rows" && variant != "late_stop") {
    std::fprintf(stderr, "usage: make_hard_area <dir> hard|nan_rows|late_stop\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const bool late = variant == "late_stop";
  const std::filesystem::path inputs = root / "input_files";
  std::filesystem::create_directories(inputs / "hard");
  std::filesystem::create_directories(root / "run");
  for (const std::string species : {"albopictus", "aegypti"}) {
    std::filesystem::create_directories(root / "exp" / species / "hard");
    if (!write(inputs / (species + "_alpha_w_k_m.txt"),
               late ? std::vector<std::string>{"1\t1\t1\t1\t1\t1\t1\t1"} : table(species, 40, variant == "nan_rows"))) {
      return 1;
    }
  }
  std::vector<std::string> covariates, temps;
  for (const Cell& c : late ? late_stop_cells() : hard_cells()) {
    covariates.push_back(join(c.covariates));
    temps.push_back(join(c.temps));
  }
  if (!write(inputs / "hard" / "lm_clim_covariates_hard.csv", covariates)) return 1;
  if (!write(inputs / "hard" / "wc_temp_hard.csv", temps)) return 1;
  return 0;
}
