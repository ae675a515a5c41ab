// The record is plain text: the identity lines, then status= and lines=.
#include "chunks/chunk_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text/content_hash.h"

std::string record_path(const std::string& chunk_dir) { return chunk_dir + "/done"; }

int write_record(const std::string& chunk_dir, const ChunkRecord& record) {
  const std::string path = record_path(chunk_dir);
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", temporary.c_str(), std::strerror(errno));
    return 1;
  }
  std::fputs(record.identity.c_str(), file);
  std::fprintf(file, "status=%d\nlines=", record.status);
  for (std::size_t i = 0; i < record.lines.size(); ++i) {
    std::fprintf(file, i == 0 ? "%lld" : " %lld", record.lines[i]);
  }
  std::fputs("\nhashes=", file);
  for (std::size_t i = 0; i < record.hashes.size(); ++i) std::fprintf(file, i == 0 ? "%s" : " %s", record.hashes[i].c_str());
  std::fputs("\n", file);
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}

int read_record(const std::string& chunk_dir, ChunkRecord& record) {
  std::ifstream in(record_path(chunk_dir), std::ios::binary);
  if (!in) return 1;
  record = ChunkRecord{};
  std::string line;
  bool have_status = false, have_lines = false, have_hashes = false;
  while (std::getline(in, line)) {
    if (line.rfind("status=", 0) == 0) {
      const std::string value = line.substr(7);
      if (value != "0" && value != "1") return 2;
      record.status = value[0] - '0';
      have_status = true;
    } else if (line.rfind("lines=", 0) == 0) {
      std::istringstream values(line.substr(6));
      long long n = 0;
      while (values >> n) record.lines.push_back(n);
      if (!values.eof()) return 2;
      have_lines = true;
    } else if (line.rfind("hashes=", 0) == 0) {
      std::istringstream values(line.substr(7));
      std::string h;
      while (values >> h) {
        if (h != "-" && (h.size() != 16 || h.find_first_not_of("0123456789abcdef") != std::string::npos)) return 2;
        record.hashes.push_back(h);
      }
      have_hashes = true;
    } else if (!have_status) {
      record.identity += line + "\n";
    } else {
      return 2;
    }
  }
  if (!have_status || !have_lines || !have_hashes || record.hashes.size() != record.lines.size()) return 2;
  return 0;
}

void SummaryOf::add(const char* bytes, std::size_t size) {
  hash.add(bytes, size);
  const char* end = bytes + size;
  for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) ++lines;
}

std::string SummaryOf::hex() const {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.value()));
  return text;
}

FileSummary summarize_file(const std::string& path) {
  FileSummary summary;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return summary;
  SummaryOf of;
  std::vector<char> block(1 << 16);
  std::size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) of.add(block.data(), got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return summary;
  summary.lines = of.lines;
  summary.hash = of.hex();
  return summary;
}

FileSummary recorded(const ChunkRecord& record, std::size_t o) { return {record.lines[o], record.hashes[o]}; }

std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string le, la;
  for (;;) {
    const bool more_e = static_cast<bool>(std::getline(e, le));
    const bool more_a = static_cast<bool>(std::getline(a, la));
    if (!more_e && !more_a) return "";
    if (more_e != more_a || le != la) {
      const std::string& line = more_e ? le : la;
      return line.substr(0, line.find('='));
    }
  }
}
