// The record is plain text: the identity lines, then status= and lines=.
#include "chunks/chunk_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text/content_hash.h"
#include "common/text/kept_files.h"

std::string record_path(const std::string& chunk_dir) { return chunk_dir + "/done"; }

int write_record(const std::string& chunk_dir, const ChunkRecord& record) {
  std::string text = record.identity;
  text += "status=" + std::to_string(record.status) + "\nlines=";
  for (std::size_t i = 0; i < record.lines.size(); ++i) text += (i == 0 ? "" : " ") + std::to_string(record.lines[i]);
  text += "\nhashes=";
  for (std::size_t i = 0; i < record.hashes.size(); ++i) text += (i == 0 ? "" : " ") + record.hashes[i];
  text += "\n";
  const std::string path = record_path(chunk_dir);
  if (replace_file(path, text, "tmp") != 0) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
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

FileSummary summarize_file(const std::string& path) {
  FileSummary summary;
  ContentSummary content;
  if (summarize_content(path, content) != 0) return summary;
  summary.lines = content.lines;
  summary.hash = hash_hex(content.hash.value());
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
