// The regions file is read twice: once whole before any output is emptied, to
// refuse a bad file and to learn which regions hold a cell, then line by line
// in step with the writer, so memory holds the totals and never the file.
#include "common/run/region_totals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace {

// The next line without its line feed; false at the end of the file.
bool next_line(std::FILE* file, std::string& text) {
  // The capped text still ends in a refusal: the 17th character replaces it with "-", and whatever
  // follows is appended after that dash or resets it again, so parse_region_line meets a
  // non-digit.
  text.clear();
  int c;
  while ((c = std::getc(file)) != EOF && c != '\n') {
    if (text.size() < 16) text += static_cast<char>(c);  // longer is malformed anyway
    else text = "-";
  }
  // An empty line in the middle is still a line, while nothing after the last line feed is not:
  // "1\n2" and "1\n2\n" both give two lines.
  return c != EOF || !text.empty();
}

int refuse_line(const std::string& path, long long line) {
  std::fprintf(stderr, "error: regions file %s line %lld is not a region number from 0 to 65535 or empty\n",
               path.c_str(), line + 1);
  return 1;
}

}  // namespace

// Counts the thresholds reached, one met exactly included. add_cell_to_regions adds to the first
// `level` sums, which is right only while season_threshold_days ascends.
unsigned char season_level(double length) {
  unsigned char level = 0;
  for (double days : season_threshold_days) level += length >= days ? 1 : 0;
  return level;
}

// An empty line is valid and leaves region at -1, a cell that belongs to no region. A refusal
// leaves -1 too, so the caller must look at the result.
bool parse_region_line(const std::string& text, int& region) {
  region = -1;
  if (text.empty()) return true;
  // Five digits keep value at 99999 or less, so the int cannot overflow. Leading zeros count
  // towards the five: "00007" is 7, "000007" is refused.
  if (text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value >= region_limit) return false;
  region = value;
  return true;
}

int open_region_totals(const std::string& path, long long first, long long area_cells, int iterations,
                       RegionTotals& t) {
  t = RegionTotals{};
  t.path = path;
  // Looked at before it is opened: opening a FIFO would wait for a writer.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "error: regions file %s is not a regular file\n", path.c_str());
    return 1;
  }
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    std::fprintf(stderr, "error opening file %s for reading\n", path.c_str());
    return 1;
  }
  std::vector<bool> present(region_limit, false);
  std::string text;
  long long lines = 0;
  for (; next_line(file, text); ++lines) {
    int region = -1;
    if (!parse_region_line(text, region)) {
      std::fclose(file);
      return refuse_line(path, lines);
    }
    if (region >= 0) present[static_cast<std::size_t>(region)] = true;
  }
  // The overflow argument in add_cell_to_regions rests on this bound, since each line adds at most
  // once to a digit sum.
  if (lines >= static_cast<long long>(digit_sum_limit)) {
    std::fclose(file);
    std::fprintf(stderr, "error: regions file %s has more lines than the region totals take\n", path.c_str());
    return 1;
  }
  // A negative area_cells means the number of cells is not known, and the comparison is skipped.
  if (area_cells >= 0 && lines != area_cells) {
    std::fclose(file);
    std::fprintf(stderr, "error: regions file %s has %lld lines for the area's %lld cells\n", path.c_str(), lines,
                 area_cells);
    return 1;
  }
  // slot maps a region number to its dense index, -1 where no line names it. With regions 7 and
  // 300 present, slot[7] is 0 and slot[300] is 1. Walking the numbers upwards also leaves
  // t.regions ascending, which read_exact_region_totals demands of the written lines.
  t.slot.assign(region_limit, -1);
  for (int r = 0; r < region_limit; ++r) {
    if (!present[static_cast<std::size_t>(r)]) continue;
    t.slot[static_cast<std::size_t>(r)] = static_cast<int>(t.regions.size());
    t.regions.push_back(r);
  }
  t.iterations = iterations > 0 ? iterations : 0;
  const std::size_t per_region = static_cast<std::size_t>(t.iterations);
  t.pending.assign(t.regions.size() * per_region * season_thresholds, DigitSum{});
  t.cells.assign(t.regions.size() * per_region, 0);
  // From the start again, up to the run's first cell.
  std::rewind(file);
  // A file that ends before `first` stops the skipping without an error here; the first
  // add_cell_to_regions then reports the missing line.
  for (t.line = 0; t.line < first && next_line(file, text); ++t.line) {
  }
  // From here t owns the open file, until close_region_totals.
  t.lines = file;
  return 0;
}

// Takes exactly one line per call, so it must be called once for every cell, in file order, also
// for cells that add nothing. Errors go into message for the caller to print.
int add_cell_to_regions(RegionTotals& t, double population, const std::vector<unsigned char>& levels,
                        std::string& message) {
  std::string text;
  int region = -1;
  char line[600];
  if (t.lines == nullptr || !next_line(t.lines, text)) {
    std::snprintf(line, sizeof line, "error: regions file %s has no line for cell %lld\n", t.path.c_str(), t.line + 1);
    message = line;
    return 1;
  }
  // A region without a slot was not seen in the first pass and has no sums; its -1 would index
  // outside them.
  if (!parse_region_line(text, region) || (region >= 0 && t.slot[static_cast<std::size_t>(region)] < 0)) {
    std::snprintf(line, sizeof line, "error: regions file %s changed during the run (line %lld)\n", t.path.c_str(),
                  t.line + 1);
    message = line;
    return 1;
  }
  // Counted before the early return, so a cell without a region or levels keeps the file in step.
  // From here t.line is the cell's number from 1, hence no + 1 in the message below.
  ++t.line;
  if (region < 0 || levels.empty()) return 0;
  if (!summable(population)) {
    // Only a population of 2^64 or more gets here: a simulated cell has more than 10 people.
    std::snprintf(line, sizeof line, "error: the population %g of cell %lld is too large for the region totals\n",
                  population, t.line);
    message = line;
    return 1;
  }
  // Shapes: population[(slot * iterations + i) * 3 + threshold], cells[slot * iterations + i].
  const std::size_t base = static_cast<std::size_t>(t.slot[static_cast<std::size_t>(region)]) *
                           static_cast<std::size_t>(t.iterations);
  const std::size_t n = std::min(levels.size(), static_cast<std::size_t>(t.iterations));
  // A cell adds at most once to each sum, and a regions file has fewer than
  // 2^32 lines: no digit sum overflows.
  const DigitSum people = digits_of(scaled_addend(population));
  for (std::size_t i = 0; i < n; ++i) {
    const int level = levels[i];
    if (level == 0) continue;
    t.cells[base + i] += 1;
    DigitSum* sums = &t.pending[(base + i) * season_thresholds];
    // The sums are cumulative: level 2 adds the people to sums[0] and sums[1], so sums[k] covers
    // the cells that reached at least k + 1 thresholds.
    for (int k = 0; k < level; ++k) add_digits(sums[k], people);
  }
  return 0;
}

// Must run after the last add_cell_to_regions, which needs pending, and before
// write_region_totals, which reads population. A second call finds pending empty and adds nothing.
void settle_region_totals(RegionTotals& t) {
  if (t.population.size() < t.pending.size()) t.population.resize(t.pending.size());
  for (std::size_t k = 0; k < t.pending.size(); ++k) add_exact(t.population[k], exact_of(t.pending[k]));
  t.pending = std::vector<DigitSum>();
}

void write_region_totals(std::FILE* out, const RegionTotals& t, bool exact) {
  std::string line;
  for (std::size_t s = 0; s < t.regions.size(); ++s) {
    line = std::to_string(t.regions[s]);
    const std::size_t base = s * static_cast<std::size_t>(t.iterations);
    for (int i = 0; i < t.iterations; ++i) {
      const ExactSum* sums = &t.population[(base + static_cast<std::size_t>(i)) * season_thresholds];
      for (int k = 0; k < season_thresholds; ++k) {
        line += '\t';
        line += exact ? exact_text(sums[k]) : shortest_text(nearest_double(sums[k]));
      }
      line += '\t';
      line += std::to_string(t.cells[base + static_cast<std::size_t>(i)]);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

void close_region_totals(RegionTotals& t) {
  if (t.lines != nullptr) std::fclose(t.lines);
  t.lines = nullptr;
}

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// Nineteen digits stay below 2^64, so stoull cannot throw.
bool parse_count(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoull(text);
  return true;
}

}  // namespace

bool read_exact_region_totals(std::FILE* in, RegionTotals& t) {
  t = RegionTotals{};
  t.slot.assign(region_limit, -1);
  std::string line;
  int c;
  bool first = true;
  while ((c = std::getc(in)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const std::vector<std::string> fields = split_tabs(line);
    line.clear();
    int region = -1;
    // After the region come four fields per iteration, three sums and a count: two iterations make
    // 9 fields.
    if (!parse_region_line(fields[0], region) || region < 0 || (fields.size() - 1) % 4 != 0) return false;
    const int iterations = static_cast<int>((fields.size() - 1) / 4);
    if (first) t.iterations = iterations;
    first = false;
    // Strictly ascending order also refuses a region given twice.
    if (iterations != t.iterations || (!t.regions.empty() && region <= t.regions.back())) return false;
    t.slot[static_cast<std::size_t>(region)] = static_cast<int>(t.regions.size());
    t.regions.push_back(region);
    for (int i = 0; i < iterations; ++i) {
      for (int k = 0; k < season_thresholds; ++k) {
        ExactSum sum;
        if (!parse_exact_text(fields[1 + 4 * static_cast<std::size_t>(i) + k], sum)) return false;
        t.population.push_back(sum);
      }
      std::uint64_t cells = 0;
      if (!parse_count(fields[4 + 4 * static_cast<std::size_t>(i)], cells)) return false;
      t.cells.push_back(cells);
    }
  }
  // Text left without a line feed means a cut last line, which is refused; an empty input is valid
  // and has no regions.
  return line.empty();
}

bool add_region_totals(RegionTotals& sum, const RegionTotals& part) {
  // An empty sum takes over the first part whole but keeps its own path, and drops the copied file
  // pointer so that only the part closes that file.
  if (sum.regions.empty() && sum.population.empty()) {
    const std::string path = sum.path;
    sum = part;
    sum.path = path;
    sum.lines = nullptr;
    return true;
  }
  // Values are added by position, so regions and iterations must match; on a mismatch sum is left
  // unchanged.
  if (sum.regions != part.regions || sum.iterations != part.iterations) return false;
  for (std::size_t k = 0; k < sum.population.size(); ++k) add_exact(sum.population[k], part.population[k]);
  for (std::size_t k = 0; k < sum.cells.size(); ++k) sum.cells[k] += part.cells[k];
  return true;
}
