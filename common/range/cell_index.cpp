// The index is binary, in the machine's own byte order, with fixed-size
// entries: a chunk reads its own entry at a computed offset, and the doubles
// it carries are the bits the whole run holds, not a decimal rendering.
//
// Layout: "ARBOIDX2", then program, species, iterations, look_back, balanced
// and 0 (int32),
// size, cells, chunks (int64), the covariate and the temperature file's
// identity (8 x 64 bits each), the table's size and checksum, and the
// ContentHash of the header's bytes before it; then `chunks` entries of first,
// both offsets (int64), the carried record (19 doubles: covariates,
// population, monthly temperatures), muV (double), the look-back count and
// the older flag (int32), `look_back` cells of index (int64), record and muV,
// and the ContentHash of the entry's bytes before it. A chunk reads only its
// own entry and the one before it, so each entry carries its own checksum.
#include "common/range/cell_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>

#include "common/run/cell_reader.h"
#include "common/run/input_files.h"
#include "common/text/content_hash.h"
#include "common/text/kept_files.h"

namespace {

constexpr char magic[8] = {'A', 'R', 'B', 'O', 'I', 'D', 'X', '2'};
constexpr long header_bytes = 8 + 6 * 4 + 3 * 8 + 2 * 8 * 8 + 2 * 8 + 8;
constexpr long record_doubles = 19;
constexpr long look_back_bytes = 8 + record_doubles * 8 + 8;

long entry_bytes(const IndexHeader& h) {
  return 3 * 8 + record_doubles * 8 + 8 + 2 * 4 + h.look_back * look_back_bytes + 8;
}

// Plain bytes in and out of a buffer.
struct Bytes {
  std::vector<unsigned char> data;
  std::size_t at = 0;
  bool short_read = false;
  template <typename T>
  void put(const T& value) {
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    data.insert(data.end(), p, p + sizeof value);
  }
  // Appends the checksum of every byte so far.
  void seal() {
    ContentHash h;
    h.add(data.data(), data.size());
    put(h.value());
  }
  // Whether the last 8 bytes are the checksum of the ones before them.
  bool sealed() const {
    if (data.size() < 8) return false;
    ContentHash h;
    h.add(data.data(), data.size() - 8);
    std::uint64_t stored = 0;
    std::memcpy(&stored, data.data() + data.size() - 8, 8);
    return stored == h.value();
  }
  template <typename T>
  void get(T& value) {
    if (at + sizeof value > data.size()) {
      short_read = true;
      return;
    }
    std::memcpy(&value, data.data() + at, sizeof value);
    at += sizeof value;
  }
};

void put_identity(Bytes& b, const FileIdentity& id) {
  b.put(id.device), b.put(id.inode), b.put(id.size), b.put(id.mtime_sec), b.put(id.mtime_nsec);
  b.put(id.ctime_sec), b.put(id.ctime_nsec), b.put(id.hash);
}

void get_identity(Bytes& b, FileIdentity& id) {
  b.get(id.device), b.get(id.inode), b.get(id.size), b.get(id.mtime_sec), b.get(id.mtime_nsec);
  b.get(id.ctime_sec), b.get(id.ctime_nsec), b.get(id.hash);
}

void put_record(Bytes& b, const CellRecord& r) {
  for (double v : r.covariates) b.put(v);
  b.put(r.population);
  for (double v : r.monthly_temps) b.put(v);
}

void get_record(Bytes& b, CellRecord& r) {
  for (double& v : r.covariates) b.get(v);
  b.get(r.population);
  for (double& v : r.monthly_temps) b.get(v);
}

void put_header(Bytes& b, const IndexHeader& h) {
  for (char c : magic) b.put(c);
  const std::int32_t zero = 0;
  b.put(h.program), b.put(h.species), b.put(h.iterations), b.put(h.look_back), b.put(h.balanced), b.put(zero);
  b.put(h.size), b.put(h.cells), b.put(h.chunks);
  put_identity(b, h.covariates);
  put_identity(b, h.temperatures);
  b.put(h.table_size), b.put(h.table_hash);
  b.seal();
}

void put_entry(Bytes& b, const IndexHeader& h, const IndexEntry& e) {
  b.put(e.first), b.put(e.covariate_offset), b.put(e.temperature_offset);
  put_record(b, e.record);
  b.put(e.muV);
  const std::int32_t count = static_cast<std::int32_t>(e.look_back.size()), older = e.older ? 1 : 0;
  b.put(count), b.put(older);
  for (std::int32_t i = 0; i < h.look_back; ++i) {
    const LookBackCell cell = i < count ? e.look_back[static_cast<std::size_t>(i)] : LookBackCell{};
    b.put(cell.index);
    put_record(b, cell.record);
    b.put(cell.muV);
  }
  b.seal();
}

// The whole file's checksum (the area is being read beside it, so it is
// mostly in the page cache). 0, or 1 (errno set).
int hash_file(const std::string& path, std::uint64_t& hash) {
  ContentSummary content;
  const int read = summarize_content(path, content);
  hash = content.hash.value();
  return read == 0 ? 0 : 1;
}

int fail(const char* tool, const std::string& path, const char* what) {
  std::fprintf(stderr, "%s: cannot %s %s: %s\n", tool, what, path.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int file_identity(int fd, FileIdentity& id) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 1;
  id.device = st.st_dev, id.inode = st.st_ino, id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_sec = st.st_mtim.tv_sec, id.mtime_nsec = st.st_mtim.tv_nsec;
  id.ctime_sec = st.st_ctim.tv_sec, id.ctime_nsec = st.st_ctim.tv_nsec;
  return 0;
}

int file_identity(const std::string& path, FileIdentity& id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 1;
  id.device = st.st_dev, id.inode = st.st_ino, id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_sec = st.st_mtim.tv_sec, id.mtime_nsec = st.st_mtim.tv_nsec;
  id.ctime_sec = st.st_ctim.tv_sec, id.ctime_nsec = st.st_ctim.tv_nsec;
  return 0;
}

// The change time moves with every write and cannot be set back by a user,
// so an edit whose modification time was restored is still seen. The device
// number is not compared: a network file system may show one file with
// another device number on every node.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.inode == b.inode && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec && a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

int make_cell_index(const RunSettings& s, long long size, bool balanced, const std::string& path, const char* tool,
                    IndexHeader& header) {
  AreaFiles files;
  std::string unreadable;
  if (open_area_files(files, s.paths.covariates, s.paths.temperatures, unreadable) != 0) {
    return fail(tool, unreadable, "read");
  }
  const std::uint64_t table_size = header.table_size, table_hash = header.table_hash;
  header = IndexHeader{};
  header.table_size = table_size;
  header.table_hash = table_hash;
  header.program = static_cast<std::int32_t>(s.program);
  header.species = static_cast<std::int32_t>(s.options.species);
  header.iterations = iteration_count(s);
  header.look_back = s.program == ProgramKind::density ? look_back_cells : 0;
  header.size = size;
  header.balanced = balanced ? 1 : 0;
  file_identity(fileno(files.covariates), header.covariates);
  file_identity(fileno(files.temperatures), header.temperatures);

  // The checksums take a second read of each file, beside the pass rather
  // than after it: the pass then costs what reading the area once does.
  std::uint64_t hashes[2] = {0, 0};
  int hash_failed[2] = {0, 0};
  const auto hash_both = [&] {
    hash_failed[0] = hash_file(s.paths.covariates, hashes[0]);
    hash_failed[1] = hash_file(s.paths.temperatures, hashes[1]);
  };
  // Under a tight memory limit there may be no room for a thread's stack:
  // the checksums then follow the pass.
  std::thread hashing;
  try {
    hashing = std::thread(hash_both);
  } catch (const std::system_error&) {
  }
  const auto finish_hashing = [&] {
    if (hashing.joinable()) hashing.join();
    else hash_both();
  };
  Replacement written;
  if (begin_replacement(written, path, index_temporary_tag) != 0) {
    const int error = errno;
    finish_hashing();
    close_area_files(files);
    errno = error;
    return fail(tool, path, "write");
  }
  std::FILE* const out = written.file;
  Bytes placeholder;
  put_header(placeholder, header);
  std::fwrite(placeholder.data.data(), 1, placeholder.data.size(), out);

  CellContext context;
  context.settings = &s;
  CarriedState carried;
  CellTask task;
  std::deque<LookBackCell> suitable;
  bool older = false;
  long long index = 0, suitable_since = 0, last_first = 0;
  ReadStatus read = ReadStatus::cell;
  for (;; ++index) {
    if (index == 0 || (balanced ? suitable_since == size : index % size == 0)) {
      suitable_since = 0;
      last_first = index;
      IndexEntry entry;
      entry.first = index;
      entry.covariate_offset = ftello(files.covariates);
      entry.temperature_offset = ftello(files.temperatures);
      entry.record = carried.record;
      entry.muV = carried.muV;
      entry.look_back.assign(suitable.begin(), suitable.end());
      entry.older = older;
      Bytes b;
      put_entry(b, header, entry);
      std::fwrite(b.data.data(), 1, b.data.size(), out);
      ++header.chunks;
    }
    task.index = index;
    read = read_next_cell(files, context, carried, task);
    if (read != ReadStatus::cell) break;
    if (task.kind == CellClass::suitable) ++suitable_since;
    if (task.kind == CellClass::suitable && header.look_back > 0) {
      if (static_cast<int>(suitable.size()) == header.look_back) {
        suitable.pop_front();
        older = true;
      }
      suitable.push_back({index, task.record, task.muV});
    }
  }
  // A cell that cannot be read stops the whole run there: it is the last one.
  header.cells = read == ReadStatus::failed ? index + 1 : index;
  // The boundary at the end of the area starts no chunk (unless it is the only one).
  if (read == ReadStatus::end && header.chunks > 1 && last_first == header.cells) --header.chunks;
  close_area_files(files);
  finish_hashing();
  header.covariates.hash = hashes[0];
  header.temperatures.hash = hashes[1];
  if (hash_failed[0] != 0 || hash_failed[1] != 0) {
    fail(tool, s.paths.covariates + " or " + s.paths.temperatures, "read");
    abandon_replacement(written);
    return 1;
  }

  Bytes final_header;
  put_header(final_header, header);
  const long keep = header_bytes + header.chunks * entry_bytes(header);
  const bool failed = std::fflush(out) != 0 || ftruncate(fileno(out), keep) != 0 || std::fseek(out, 0, SEEK_SET) != 0 ||
                      std::fwrite(final_header.data.data(), 1, final_header.data.size(), out) != final_header.data.size();
  if (failed || finish_replacement(written) != 0 || commit_replacement(written) != 0) {
    fail(tool, path, "write");
    abandon_replacement(written);
    return 1;
  }
  return 0;
}

int read_index_header(const std::string& path, IndexHeader& header) {
  std::FILE* in = open_input(path, "rb");
  if (in == nullptr) return 1;
  Bytes b;
  b.data.resize(header_bytes);
  const std::size_t got = std::fread(b.data.data(), 1, b.data.size(), in);
  std::fclose(in);
  if (got != b.data.size() || std::memcmp(b.data.data(), magic, sizeof magic) != 0 || !b.sealed()) return 2;
  b.at = sizeof magic;
  std::int32_t zero = 0;
  b.get(header.program), b.get(header.species), b.get(header.iterations), b.get(header.look_back);
  b.get(header.balanced), b.get(zero);
  b.get(header.size), b.get(header.cells), b.get(header.chunks);
  get_identity(b, header.covariates);
  get_identity(b, header.temperatures);
  b.get(header.table_size), b.get(header.table_hash);
  if (b.short_read || header.size < 1 || header.chunks < 1 || header.look_back < 0 ||
      header.look_back > look_back_cells || (header.balanced != 0 && header.balanced != 1)) {
    return 2;
  }
  return 0;
}

bool index_is_current(const IndexHeader& h, const RunSettings& s, long long size, bool balanced) {
  FileIdentity covariates, temperatures;
  return h.program == static_cast<std::int32_t>(s.program) &&
         h.species == static_cast<std::int32_t>(s.options.species) && h.size == size &&
         h.balanced == (balanced ? 1 : 0) && file_identity(s.paths.covariates, covariates) == 0 &&
         file_identity(s.paths.temperatures, temperatures) == 0 && same_file(h.covariates, covariates) &&
         same_file(h.temperatures, temperatures);
}

namespace {

// Entries first .. first + count - 1 in one read. 0, 1 when they cannot be
// read, 2 when one is damaged (`why` says how).
int read_entries(std::FILE* in, const IndexHeader& h, long long first, long long count, std::vector<IndexEntry>& out,
                 std::string& why) {
  const long size = entry_bytes(h);
  std::vector<unsigned char> block(static_cast<std::size_t>(size * count));
  if (fseeko(in, header_bytes + first * size, SEEK_SET) != 0 ||
      std::fread(block.data(), 1, block.size(), in) != block.size()) {
    why = "it is cut short";
    return 1;
  }
  out.assign(static_cast<std::size_t>(count), IndexEntry{});
  for (long long k = 0; k < count; ++k) {
    Bytes b;
    b.data.assign(block.begin() + k * size, block.begin() + (k + 1) * size);
    IndexEntry& entry = out[static_cast<std::size_t>(k)];
    const long long chunk = first + k;
    if (!b.sealed()) {
      why = "entry " + std::to_string(chunk) + " fails its checksum";
      return 2;
    }
    b.get(entry.first), b.get(entry.covariate_offset), b.get(entry.temperature_offset);
    get_record(b, entry.record);
    b.get(entry.muV);
    std::int32_t look = 0, older = 0;
    b.get(look), b.get(older);
    entry.look_back.clear();
    for (std::int32_t i = 0; i < h.look_back; ++i) {
      LookBackCell cell;
      b.get(cell.index);
      get_record(b, cell.record);
      b.get(cell.muV);
      if (i < look) entry.look_back.push_back(cell);
    }
    entry.older = older != 0;
    const bool placed = h.balanced != 0 ? entry.first >= chunk : entry.first == chunk * h.size;
    if (b.short_read || look < 0 || look > h.look_back || !placed) {
      why = "entry " + std::to_string(chunk) + " is not the entry of its chunk";
      return 2;
    }
  }
  return 0;
}

// An offset is the start of a line of the file: 0, or just after a line feed.
bool starts_line(int fd, std::int64_t offset) {
  if (offset == 0) return true;
  char before = 0;
  return offset > 0 && pread(fd, &before, 1, offset - 1) == 1 && before == '\n';
}

// The entry's offsets against the one before it and the area files.
std::string entry_problem(long long chunk, const IndexEntry* previous, const IndexEntry& entry, int covariates,
                          int temperatures) {
  const std::string name = "entry " + std::to_string(chunk);
  if (previous != nullptr && entry.first <= previous->first) return name + " does not follow the entry before it";
  if (previous == nullptr && entry.first != 0) return name + " is not the area's start";
  if (previous != nullptr && (entry.covariate_offset <= previous->covariate_offset ||
                              entry.temperature_offset <= previous->temperature_offset)) {
    return name + "'s offsets do not rise from the entry before it";
  }
  if (previous == nullptr && (entry.covariate_offset != 0 || entry.temperature_offset != 0)) {
    return name + "'s offsets are not the files' start";
  }
  if (!starts_line(covariates, entry.covariate_offset) || !starts_line(temperatures, entry.temperature_offset)) {
    return name + "'s offsets are not at the start of a line";
  }
  return "";
}

}  // namespace

int read_index_entry(const std::string& path, const IndexHeader& h, long long chunk, IndexEntry& entry) {
  if (chunk < 0 || chunk >= h.chunks) return 1;
  std::FILE* in = open_input(path, "rb");
  if (in == nullptr) return 1;
  std::vector<IndexEntry> read;
  std::string why;
  const int status = read_entries(in, h, chunk, 1, read, why);
  std::fclose(in);
  if (status != 0) return 1;
  entry = read[0];
  return 0;
}

int read_checked_entry(const std::string& path, const IndexHeader& h, long long chunk, int covariates,
                       int temperatures, IndexEntry& entry, std::string& why) {
  why.clear();
  if (chunk < 0 || chunk >= h.chunks) {
    why = "it has no entry " + std::to_string(chunk);
    return 2;
  }
  std::FILE* in = open_input(path, "rb");
  if (in == nullptr) {
    why = std::strerror(errno);
    return 1;
  }
  std::vector<IndexEntry> read;
  const long long first = chunk > 0 ? chunk - 1 : 0;
  int status = read_entries(in, h, first, chunk - first + 1, read, why);
  std::fclose(in);
  if (status == 1) status = 2;  // the header promised these entries
  if (status != 0) return status;
  entry = read.back();
  why = entry_problem(chunk, chunk > 0 ? &read[0] : nullptr, entry, covariates, temperatures);
  return why.empty() ? 0 : 2;
}

int check_index_entries(const std::string& path, const IndexHeader& h, const std::string& covariates,
                        const std::string& temperatures, std::string& why) {
  why.clear();
  std::FILE* in = open_input(path, "rb");
  const int cov = open(covariates.c_str(), O_RDONLY | O_CLOEXEC);
  const int tmp = open(temperatures.c_str(), O_RDONLY | O_CLOEXEC);
  int status = in == nullptr || cov < 0 || tmp < 0 ? 1 : 0;
  if (status != 0) why = std::strerror(errno);
  // In blocks of entries: the index of a large area is read once, in order.
  constexpr long long block = 4096;
  IndexEntry previous;
  std::vector<IndexEntry> read;
  for (long long first = 0; status == 0 && first < h.chunks; first += block) {
    status = read_entries(in, h, first, std::min(block, h.chunks - first), read, why);
    if (status == 1) status = 2;
    for (std::size_t k = 0; status == 0 && k < read.size(); ++k) {
      const long long chunk = first + static_cast<long long>(k);
      why = entry_problem(chunk, chunk > 0 ? &previous : nullptr, read[k], cov, tmp);
      if (!why.empty()) status = 2;
      previous = read[k];
    }
  }
  if (status == 0 && in != nullptr) {
    // Nothing after the last entry either: a file cut to fit is no index.
    if (fseeko(in, 0, SEEK_END) != 0 || ftello(in) != header_bytes + h.chunks * entry_bytes(h)) {
      why = "its size does not fit its entries";
      status = 2;
    }
  }
  if (in != nullptr) std::fclose(in);
  if (cov >= 0) close(cov);
  if (tmp >= 0) close(tmp);
  return status;
}

int read_entry_firsts(const std::string& path, const IndexHeader& h, std::vector<std::int64_t>& firsts) {
  std::FILE* in = open_input(path, "rb");
  if (in == nullptr) return 1;
  constexpr long long block = 4096;
  std::vector<IndexEntry> read;
  std::string why;
  firsts.clear();
  int status = 0;
  for (long long first = 0; status == 0 && first < h.chunks; first += block) {
    status = read_entries(in, h, first, std::min(block, h.chunks - first), read, why);
    for (const IndexEntry& e : read) firsts.push_back(e.first);
  }
  std::fclose(in);
  return status == 0 ? 0 : 1;
}

int chunk_of_cell(const std::string& path, const IndexHeader& h, long long cell, long long& chunk) {
  if (h.balanced == 0) {
    chunk = std::min<long long>(cell / h.size, h.chunks - 1);
    return 0;
  }
  // The last entry whose first cell is at or before `cell`: entry 0 starts at 0.
  long long low = 0, high = h.chunks - 1;
  while (low < high) {
    const long long middle = low + (high - low + 1) / 2;
    IndexEntry entry;
    if (read_index_entry(path, h, middle, entry) != 0) return 1;
    if (entry.first <= cell) low = middle;
    else high = middle - 1;
  }
  chunk = low;
  return 0;
}
