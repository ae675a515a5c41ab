// The record's rendering is the one place its layout lives: the programs
// render it from their run, the chunk merge from the chunks' parsed records.
#include "common/run/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <gsl/gsl_rng.h>

#include "common/run/output_files.h"
#include "common/text/content_hash.h"
#include "common/text/kept_files.h"

#ifndef ARBO_VERSION
// Gathers what a run used and how it ended into an ordered list of key and value pairs, turns that
// list into text, and puts the text in place of the record file. Values are stored already as
// JSON, so rendering only joins them and parsing only cuts lines apart. That works because
// json_string escapes line feeds, which keeps each field on one line. File stamps and the cell
// tally are filled separately, before run_record_fields combines them with the settings.
#define ARBO_VERSION "1.0.0"
#endif

namespace {

// Pads to 16 hex digits, so 255 becomes "00000000000000ff". It is a JSON string because many JSON
// readers hold numbers as doubles, which cannot keep all 64 bits.
std::string quoted_hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(value));
  return text;
}

// An unread file keeps its path, with size -1 and a null checksum, so its zero hash is not taken
// for a real one.
std::string stamp_json(const InputStamp& stamp) {
  return "{\"path\": " + json_string(stamp.path) + ", \"size\": " + std::to_string(stamp.size) +
         ", \"checksum\": " + (stamp.size >= 0 ? quoted_hex(stamp.hash) : std::string("null")) + "}";
}

// The generator as gsl_rng_env_setup chose it for the run's draws (GSL's
// default before any set-up).
void generator_in_use(std::string& type, unsigned long& seed) {
  // GSL leaves this pointer null until its environment set-up has run, which is the case when a
  // run stops early.
  type = gsl_rng_default != nullptr ? gsl_rng_default->name : "mt19937";
  seed = gsl_rng_default_seed;
}

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8_length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
  // The length check comes before the loop, so a sequence cut off by the end of the text is
  // refused without reading past it.
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  }
  // No overlong three- or four-byte forms, no surrogates, nothing above U+10FFFF.
  if (length == 3 && ((lead == 0xe0 && byte(i + 1) < 0xa0) || (lead == 0xed && byte(i + 1) >= 0xa0))) return 0;
  // Lead f0 needs a second byte of at least 90, since anything lower would encode a value below
  // U+10000 that fits in three bytes.
  if (length == 4 && ((lead == 0xf0 && byte(i + 1) < 0x90) || (lead == 0xf4 && byte(i + 1) >= 0x90))) return 0;
  return length;
}

}  // namespace

std::string cells_json(const CellTally& t, ProgramKind program) {
  std::string text = "{\"missing_data\": " + std::to_string(t.missing_data) +
                     ", \"low_population\": " + std::to_string(t.low_population) +
                     ", \"unsuitable\": " + std::to_string(t.unsuitable) + ", \"suitable\": " + std::to_string(t.suitable);
  if (program == ProgramKind::season) text += ", \"with_season\": " + std::to_string(t.with_season);
  return text + "}";
}

// Looks each key up by name, so their order does not matter. The total in t.cells is not part of
// the text and stays 0, and on false t may be partly filled.
bool parse_cells_json(const std::string& text, CellTally& t) {
  t = CellTally{};
  const std::pair<const char*, long long*> keys[] = {{"missing_data", &t.missing_data},
                                                     {"low_population", &t.low_population},
                                                     {"unsuitable", &t.unsuitable},
                                                     {"suitable", &t.suitable},
                                                     {"with_season", &t.with_season}};
  for (const auto& [key, value] : keys) {
    const std::string quoted = std::string("\"") + key + "\": ";
    const std::size_t at = text.find(quoted);
    if (at == std::string::npos) {
      if (value == &t.with_season) continue;  // calverin's have none
      return false;
    }
    char* end = nullptr;
    *value = std::strtoll(text.c_str() + at + quoted.size(), &end, 10);
    // strtoll moves end past the digits it takes; an unmoved end means that no number follows the
    // key.
    if (end == text.c_str() + at + quoted.size()) return false;
  }
  return true;
}

std::string seconds_json(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

void tally_cell(CellTally& t, const CellResult& r) {
  ++t.cells;
  switch (r.kind) {
    case CellClass::missing_data: ++t.missing_data; break;
    case CellClass::low_population: ++t.low_population; break;
    case CellClass::unsuitable: ++t.unsuitable; break;
    case CellClass::suitable:
      ++t.suitable;
      if (r.with_season) ++t.with_season;
      // Such a cell is counted under suitable as well, so when few_people is set the classes can
      // add up to more than t.cells.
      if (r.few_people) ++t.low_population;
      break;
  }
}

InputStamp stamp_file(const std::string& path) {
  InputStamp stamp;
  stamp.path = path;
  // Only a regular file is read again: a FIFO's lines are gone, and opening
  // it would wait for a writer.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return stamp;
  ContentHash hash;
  long long size = 0;
  std::vector<char> block(1 << 16);
  std::size_t got;
  // The size is the sum of the bytes hashed, not the one stat gave, so size and checksum describe
  // the same bytes even if the file grows meanwhile.
  while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
    hash.add(block.data(), got);
    size += static_cast<long long>(got);
  }
  // fread returns 0 for an error as well as for the end of the file; after an error the stamp
  // keeps size -1 rather than describing half a file.
  if (std::ferror(file) == 0) {
    stamp.size = size;
    stamp.hash = hash.value();
  }
  std::fclose(file);
  return stamp;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else if (c >= 0x80) {
      const std::size_t length = utf8_length(text, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      out.append(text, i, length);
      i += length;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

const char* program_version() { return ARBO_VERSION; }

std::string utc_now_iso8601() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The order of this list is the order of the lines in the record. The count of cells comes from
// the tally, that is, the cells handled, because the range's own count may be -1. A run stopped
// before its table was loaded shows 0 iterations.
RecordFields run_record_fields(const RunSettings& s, bool known, const std::array<InputStamp, 3>& inputs,
                               const RunOutcome& o) {
  const RunOptions& opt = s.options;
  const auto word = [&](const char* w) { return json_string(known ? w : ""); };
  std::string type;
  unsigned long seed = 0;
  generator_in_use(type, seed);
  const ProgramKind program = s.program;
  return {
      {"program", json_string(program == ProgramKind::season ? "brinmoor" : "calverin")},
      {"version", json_string(program_version())},
      {"species", word(species_word(opt.species))},
      {"disease", word(disease_word(opt.disease))},
      {"continent", word(opt.continent == ContinentKind::europe ? "europe" : "americas")},
      {"area", json_string(known ? opt.area : "")},
      {"iterations", std::to_string(iteration_count(s))},
      {"gsl_rng_type", json_string(type)},
      {"gsl_rng_seed", std::to_string(seed)},
      {"table", stamp_json(inputs[0])},
      {"area_files", "[" + stamp_json(inputs[1]) + ", " + stamp_json(inputs[2]) + "]"},
      {"threads", std::to_string(o.threads)},
      {"first_cell", std::to_string(s.range.first)},
      {"cell_count", std::to_string(o.tally.cells)},
      {"cells", cells_json(o.tally, program)},
      {"status", std::to_string(o.status)},
      {"message", json_string(o.status != 0 ? o.message : "")},
      {"started", json_string(o.started)},
      {"seconds", seconds_json(o.seconds)},
  };
}

// The last field takes no comma, as JSON requires. An empty list gives just the two braces, which
// parse_record refuses.
std::string render_record(const RecordFields& fields) {
  std::string text = "{\n";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    text += "  \"" + fields[k].key + "\": " + fields[k].value + (k + 1 < fields.size() ? ",\n" : "\n");
  }
  return text + "}\n";
}

bool parse_record(const std::string& text, RecordFields& fields) {
  fields.clear();
  // The closing brace must stand with its line feed at the very end, so a record cut short is
  // refused.
  if (text.rfind("{\n", 0) != 0 || text.size() < 4 || text.compare(text.size() - 2, 2, "}\n") != 0) return false;
  std::size_t at = 2;
  const std::size_t end = text.size() - 2;
  while (at < end) {
    const std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos || eol > end) return false;
    std::string line = text.substr(at, eol - at);
    at = eol + 1;
    // The comma is the separator render_record added, not part of the value.
    if (!line.empty() && line.back() == ',') line.pop_back();
    // The first match ends the key, so the same characters inside a value do no harm. In a line
    // holding "threads": 4 the key is threads and the value 4.
    const std::size_t close = line.find("\": ");
    if (line.rfind("  \"", 0) != 0 || close == std::string::npos) return false;
    fields.push_back({line.substr(3, close - 3), line.substr(close + 3)});
  }
  return !fields.empty();
}

// The pointer leads into the list and is good only until fields are added or removed.
const std::string* record_field(const RecordFields& fields, const std::string& key) {
  for (const RecordField& f : fields) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

// An existing key keeps its place in the record and a new one goes last. The value must already be
// JSON, quotes included.
void set_record_field(RecordFields& fields, const std::string& key, const std::string& value) {
  for (RecordField& f : fields) {
    if (f.key == key) {
      f.value = value;
      return;
    }
  }
  fields.push_back({key, value});
}

int replace_file_whole(const std::string& path, const std::string& text) {
  const auto fail = [&](int error) {
    std::fprintf(stderr, "error: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return 1;
  };
  // The target is opened (created if need be) only to hold its lock while
  // the replacement goes in.
  const int target = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, created_file_mode);
  if (target < 0) return fail(errno);
  struct stat st {};
  // The lock is asked for only on a regular file; a device, for example, is written without it.
  if (fstat(target, &st) == 0 && S_ISREG(st.st_mode) && lock_file(target, false) == Lock::busy) {
    close(target);
    std::fprintf(stderr, "error: %s is being written by another run\n", path.c_str());
    return 1;
  }
  // errno is saved before close, which could overwrite it; the descriptor stays open until here
  // because closing it gives up the lock.
  const int error = replace_file(path, text, "record") == 0 ? 0 : errno;
  close(target);
  return error != 0 ? fail(error) : 0;
}
