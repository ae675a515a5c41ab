// make_example: writes the synthetic example tree that the quick-start command runs.
//
//   make_example <target-dir>
//
// Below <target-dir> it creates
//   input_files/albopictus_alpha_w_k_m.txt   parameter table, 100000 rows of 8 columns
//   input_files/aegypti_alpha_w_k_m.txt      parameter table, 100000 rows of 8 columns
//   input_files/europe_demo/lm_clim_covariates_europe_demo.csv   one line per grid cell
//   input_files/europe_demo/wc_temp_europe_demo.csv              one line per grid cell
//   exp/albopictus/europe_demo/, exp/aegypti/europe_demo/         output directories
//   run/                                      the working directory of the programs
//
// Every value is made up. The output is the same, byte for byte, on every machine:
// the random numbers come from a fixed-seed splitmix64 stream, every function of a
// real number below is built from +, -, *, / and exact operations (floor, ldexp),
// never from the mathematics library, and every number is written in fixed-point
// notation with a fixed number of decimals by the generator's own formatter.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision");

namespace {

constexpr const char* kArea = "europe_demo";
constexpr int kTableRows = 100000;

// Grid: 1-degree cells, centres from 9.5 W to 29.5 E and from 59.5 N down to 35.5 N,
// written row by row from the north-west corner (longitude varies fastest).
constexpr int kLonCount = 40;
constexpr int kLatCount = 25;
constexpr double kWestLon = -9.5;
constexpr double kNorthLat = 59.5;

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, one independent stream per file.

class Stream {
 public:
  explicit Stream(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform on [0, 1), 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double low, double high) { return low + (high - low) * uniform(); }

  // Approximately standard normal (sum of twelve uniforms minus 6), bounded by +-6.
  double normal() {
    double sum = 0.0;
    for (int i = 0; i < 12; ++i) sum += uniform();
    return sum - 6.0;
  }

  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// ---------------------------------------------------------------------------
// exp and sin from basic arithmetic only, so that no library rounding can differ.

double det_exp(double x) {
  constexpr double kInvLn2 = 1.4426950408889634;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  const double k = std::floor(x * kInvLn2 + 0.5);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= about 0.35
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 22; ++n) {
    term = term * r / n;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double det_sin(double x) {
  constexpr double kTwoPiHi = 6.28318530717958623200e+00;
  constexpr double kTwoPiLo = 2.44929359829470635445e-16;
  const double k = std::floor(x / kTwoPiHi + 0.5);
  const double r = (x - k * kTwoPiHi) - k * kTwoPiLo;  // |r| <= pi
  const double r2 = r * r;
  double term = r;
  double sum = r;
  for (int n = 1; n <= 15; ++n) {
    term = -term * r2 / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

constexpr double kPi = 3.14159265358979323846;
double det_cos(double x) { return det_sin(x + kPi / 2.0); }

// A smooth bump of the given height around (lon0, lat0).
double bump(double lon, double lat, double lon0, double lat0, double width_lon, double width_lat,
            double height) {
  const double u = (lon - lon0) / width_lon;
  const double v = (lat - lat0) / width_lat;
  return height * det_exp(-(u * u + v * v));
}

// ---------------------------------------------------------------------------
// Output helpers.

// A number in fixed-point notation with the given number of decimals, rounded half
// away from zero; a value that rounds to zero is written without sign. The digits are
// produced here rather than by printf, which keeps the large tables quick to write.
std::string fixed(double value, int decimals) {
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  const double magnitude = std::floor((value < 0.0 ? -value : value) * scale + 0.5);
  auto units = static_cast<std::uint64_t>(magnitude);
  char digits[32];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + units % 10);
    units /= 10;
  } while (units != 0 || n <= decimals);
  std::string text;
  if (value < 0.0 && magnitude != 0.0) text += '-';
  for (int i = n - 1; i >= 0; --i) {
    text += digits[i];
    if (i == decimals && decimals > 0) text += '.';
  }
  return text;
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : path_(path.string()) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) std::fprintf(stderr, "make_example: cannot write %s\n", path_.c_str());
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { close(); }

  bool ok() const { return file_ != nullptr; }

  // One line of tab-separated fields.
  void line(const std::vector<std::string>& fields) {
    if (file_ == nullptr) return;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) std::fputc('\t', file_);
      std::fputs(fields[i].c_str(), file_);
    }
    std::fputc('\n', file_);
  }

  // Closes the file; false when anything failed to reach it.
  bool close() {
    if (file_ == nullptr) return closed_ok_;
    const bool failed = std::ferror(file_) != 0;
    closed_ok_ = std::fclose(file_) == 0 && !failed;
    file_ = nullptr;
    if (!closed_ok_) std::fprintf(stderr, "make_example: error writing %s\n", path_.c_str());
    return closed_ok_;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool closed_ok_ = false;
};

// ---------------------------------------------------------------------------
// Parameter tables.

struct TableShape {
  const char* species;
  std::uint64_t seed;
  double alpha_median;  // density_alpha is log-normal around this value
};

bool write_table(const std::filesystem::path& path, const TableShape& shape) {
  Writer out(path);
  if (!out.ok()) return false;
  Stream rng(shape.seed);
  for (int row = 0; row < kTableRows; ++row) {
    // Columns 0 to 3 are not read by the programs: a log-likelihood of the fit and
    // three further fitted quantities, filled so that the table looks complete.
    const double log_likelihood = -1520.0 + 8.0 * rng.normal();
    const double dispersion = rng.uniform(0.5, 3.0);
    const double detection = rng.uniform(0.2, 0.9);
    const double baseline = rng.uniform(0.01, 0.5);
    // Columns 4 to 7 are read by both programs.
    const double density_alpha = shape.alpha_median * det_exp(0.5 * rng.normal());
    const double window_days = rng.uniform(1.0, 60.0);
    const double logistic_slope = rng.uniform(0.1, 1.0);
    const double logistic_midpoint = rng.uniform(10.0, 20.0);
    out.line({fixed(log_likelihood, 4), fixed(dispersion, 6), fixed(detection, 6),
              fixed(baseline, 6), fixed(density_alpha, 6), fixed(window_days, 4),
              fixed(logistic_slope, 6), fixed(logistic_midpoint, 6)});
  }
  return out.close();
}

// ---------------------------------------------------------------------------
// The area.

struct Cell {
  double lon = 0.0;
  double lat = 0.0;
  double temps[12] = {};
  double covariates[6] = {};
  double population = 0.0;
  // Which written fields are replaced by the word nan: bit f of the covariate line
  // (0 to 8), bit 9 for the whole temperature line.
  unsigned nan_fields = 0;
};

constexpr unsigned kNanTemperatures = 1u << 9;

std::vector<Cell> make_cells() {
  Stream rng(0x6575726F70655F64ULL);
  std::vector<Cell> cells;
  cells.reserve(kLonCount * kLatCount);
  for (int row = 0; row < kLatCount; ++row) {
    for (int col = 0; col < kLonCount; ++col) {
      Cell cell;
      cell.lon = kWestLon + col;
      cell.lat = kNorthLat - row;
      const double lon = cell.lon;
      const double lat = cell.lat;

      // Mountains lower the temperatures (about 6.5 degrees per km).
      const double elevation_km = bump(lon, lat, 10.0, 46.5, 3.5, 1.2, 1.6) +
                                  bump(lon, lat, 0.5, 42.5, 2.5, 0.8, 1.1) +
                                  bump(lon, lat, 24.5, 46.5, 2.5, 1.5, 0.8) +
                                  bump(lon, lat, 8.0, 61.0, 3.0, 2.0, 0.7);
      // Warm south, cold north; larger seasonal cycle to the north and east.
      const double annual_mean = 17.5 - 0.55 * (lat - 36.0) - 0.03 * (lon - 10.0) -
                                 6.5 * elevation_km + 0.4 * rng.normal();
      const double half_range = 7.0 + 0.1 * (lat - 36.0) + 0.12 * (lon + 10.0) + 0.3 * rng.normal();
      for (int m = 0; m < 12; ++m) {
        // Coldest in January, warmest in July.
        const double phase = 2.0 * kPi * (m - 0.3) / 12.0;
        cell.temps[m] = annual_mean - half_range * det_cos(phase) + 0.3 * rng.normal();
      }
      const double winter = (cell.temps[11] + cell.temps[0] + cell.temps[1]) / 3.0;
      const double summer = (cell.temps[5] + cell.temps[6] + cell.temps[7]) / 3.0;
      double warmest = cell.temps[0];
      for (double t : cell.temps) warmest = t > warmest ? t : warmest;

      // Six climate covariates. 0 follows the winter temperatures, 1 the daily maxima of
      // the warmest month (some degrees above its mean), 2 the seasonal range; 3 is a
      // moisture-like index that scatters around the suitability threshold of 200 in
      // broad patches; 4 grows to the north and in the mountains; 5 is humidity-like.
      cell.covariates[0] = winter + 0.5 * rng.normal();
      cell.covariates[1] = warmest + 4.0 + 0.5 * rng.normal();
      cell.covariates[2] = summer - winter + 0.4 * rng.normal();
      cell.covariates[3] = 205.0 + 45.0 * det_sin(0.33 * lon + 0.8) * det_cos(0.42 * lat - 1.0) +
                           30.0 * det_sin(0.9 * lat + 0.21 * lon) + 18.0 * rng.normal();
      cell.covariates[4] = 60.0 + 35.0 * (lat - 35.0) / 25.0 + 120.0 * elevation_km +
                           15.0 * rng.normal();
      if (cell.covariates[4] < 5.0) cell.covariates[4] = 5.0;
      cell.covariates[5] = 55.0 + 0.6 * (lat - 35.0) + 8.0 * rng.normal();

      // Log-normal population, median 2500 people.
      cell.population = 2500.0 * det_exp(0.8 * rng.normal());
      if (cell.population < 30.0) cell.population = 30.0 + rng.uniform(0.0, 20.0);
      cells.push_back(cell);
    }
  }

  // Open sea in the north-west corner: a missing-data cell with nan everywhere.
  for (Cell& cell : cells) {
    if (cell.lon + (kNorthLat - cell.lat) < -6.0) cell.nan_fields = 0x1FCu | kNanTemperatures;
  }

  // A few land cells lack one value; each of these is a missing-data cell.
  const int missing_field[] = {2, 3, 5, 6, 8, 8};
  for (int field : missing_field) {
    Cell& cell = cells[static_cast<std::size_t>(rng.below(kLonCount * kLatCount))];
    cell.nan_fields |= 1u << field;
  }
  // One cell lacks covariate 2 only, which no program reads: it stays a valid cell.
  cells[static_cast<std::size_t>(12 * kLonCount + 17)].nan_fields |= 1u << 4;

  // A few nearly empty cells (10 people or fewer) in the warm south.
  const double small_population[] = {0.0, 1.5, 4.0, 6.0, 8.25, 10.0, 3.0, 9.0};
  for (double people : small_population) {
    const int row = kLatCount - 10 + rng.below(10);
    Cell& cell = cells[static_cast<std::size_t>(row * kLonCount + rng.below(kLonCount))];
    cell.population = people;
  }
  return cells;
}

bool write_area(const std::filesystem::path& dir, const std::vector<Cell>& cells) {
  const std::string area = kArea;
  Writer covariates(dir / ("lm_clim_covariates_" + area + ".csv"));
  Writer temperatures(dir / ("wc_temp_" + area + ".csv"));
  if (!covariates.ok() || !temperatures.ok()) return false;
  for (const Cell& cell : cells) {
    std::vector<std::string> fields = {fixed(cell.lon, 2), fixed(cell.lat, 2)};
    const int decimals[6] = {3, 3, 3, 2, 2, 2};
    for (int c = 0; c < 6; ++c) fields.push_back(fixed(cell.covariates[c], decimals[c]));
    fields.push_back(fixed(cell.population, 2));
    for (int f = 0; f < 9; ++f) {
      if (cell.nan_fields & (1u << f)) fields[static_cast<std::size_t>(f)] = "nan";
    }
    covariates.line(fields);

    std::vector<std::string> temps;
    for (double t : cell.temps) {
      temps.push_back((cell.nan_fields & kNanTemperatures) ? std::string("nan") : fixed(t, 3));
    }
    temperatures.line(temps);
  }
  const bool covariates_ok = covariates.close();
  const bool temperatures_ok = temperatures.close();
  return covariates_ok && temperatures_ok;
}

bool make_dirs(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "make_example: cannot create %s: %s\n", dir.string().c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: make_example <target-dir>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path inputs = root / "input_files";
  const std::filesystem::path area_dir = inputs / kArea;
  for (const std::filesystem::path& dir :
       {area_dir, root / "exp" / "albopictus" / kArea, root / "exp" / "aegypti" / kArea,
        root / "run"}) {
    if (!make_dirs(dir)) return 1;
  }

  // aegypti's density scale divides by its oviposition rate and by a smaller
  // constant, so its multipliers are smaller for densities of a similar size.
  const TableShape tables[] = {{"albopictus", 0x616C626F70696374ULL, 800.0},
                               {"aegypti", 0x6165677970746921ULL, 60.0}};
  for (const TableShape& table : tables) {
    if (!write_table(inputs / (std::string(table.species) + "_alpha_w_k_m.txt"), table)) return 1;
  }
  if (!write_area(area_dir, make_cells())) return 1;
  return 0;
}
