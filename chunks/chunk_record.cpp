// The record is plain text: the identity lines, then status= and lines=.
#include "chunks/chunk_record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "common/text/content_hash.h"
#include "common/text/kept_files.h"

// Writes and reads back the small text files that say a chunk or a merge is finished, and tells
// whether the files they describe still hold the same content. A chunk's record pairs its identity
// text with a status and one line count and checksum per file. The merge record does the same with
// a stat stamp per target, so that an unchanged target can usually be recognised without reading
// it. Both kinds are written through one replacing function, and both readers accept only the
// layout their writer produces. Writer and reader therefore have to change together.
std::string record_path(const std::string& chunk_dir) { return chunk_dir + "/done"; }

int replace_text(const std::string& path, const std::string& text) {
  if (replace_file(path, text, "tmp") != 0) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

// The identity is written as it stands, so it must end with a line feed or status= would join its
// last line. None of its lines may begin with status=, lines= or hashes=, which the reader takes
// for its own keys.
int write_record(const std::string& chunk_dir, const ChunkRecord& record) {
  std::string text = record.identity + "status=" + std::to_string(record.status) + "\nlines=";
  for (std::size_t i = 0; i < record.lines.size(); ++i) text += (i == 0 ? "" : " ") + std::to_string(record.lines[i]);
  text += "\nhashes=";
  for (std::size_t i = 0; i < record.hashes.size(); ++i) text += (i == 0 ? "" : " ") + record.hashes[i];
  text += "\n";
  // An unknown time (-1) is left out, and the reader's default gives the -1 back. A time of
  // 12.3456 is written as seconds=12.346.
  if (record.seconds >= 0) {
    char seconds[40];
    std::snprintf(seconds, sizeof seconds, "seconds=%.3f\n", record.seconds);
    text += seconds;
  }
  return replace_text(record_path(chunk_dir), text);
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
      // Extraction has to stop at the end of the line: "10 -1" gives two counts, while "10 x"
      // stops at the x and makes the record malformed.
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
    } else if (have_status && line.rfind("seconds=", 0) == 0) {
      char* end = nullptr;
      record.seconds = std::strtod(line.c_str() + 8, &end);
      // The negated comparison also refuses NaN, which strtod accepts.
      if (end == line.c_str() + 8 || *end != '\0' || !(record.seconds >= 0)) return 2;
    } else if (!have_status) {
      record.identity += line + "\n";
    } else {
      return 2;
    }
  }
  // Equal lengths let one index serve both lists. Records that lack one of the three keys, such as
  // hashes=, are refused.
  if (!have_status || !have_lines || !have_hashes || record.hashes.size() != record.lines.size()) return 2;
  return 0;
}

// On failure the defaults, -1 and "-", go back; both are values a record can store and read again.
FileSummary summarize_file(const std::string& path) {
  FileSummary summary;
  ContentSummary content;
  if (summarize_content(path, content) != 0) return summary;
  summary.lines = content.lines;
  summary.hash = hash_hex(content.hash.value());
  return summary;
}

// The index is not checked: o must be below the number of files in the record.
FileSummary recorded(const ChunkRecord& record, std::size_t o) { return {record.lines[o], record.hashes[o]}; }

// Walks both texts in step. With "a=1", "b=2" against "a=1", "b=3" it returns "b"; when one text
// ends early, the key comes from the one that still has a line.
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

// Fills only the stat fields; the summary stays as the caller had it, and a failed lookup changes
// nothing.
int stat_stamp(const std::string& path, FileStamp& stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 1;
  stamp.size = static_cast<long long>(st.st_size);
  stamp.inode = static_cast<long long>(st.st_ino);
  stamp.mtime_sec = st.st_mtim.tv_sec, stamp.mtime_nsec = st.st_mtim.tv_nsec;
  stamp.ctime_sec = st.st_ctim.tv_sec, stamp.ctime_nsec = st.st_ctim.tv_nsec;
  return 0;
}

// Goes from cheap to costly: a different size settles it at once, and equal inode and times avoid
// a read. Otherwise, as after a touch or a copy back, the whole file is read and its lines and
// checksum decide.
bool file_unchanged(const std::string& path, const FileStamp& then) {
  FileStamp now;
  if (stat_stamp(path, now) != 0 || now.size != then.size) return false;
  if (now.inode == then.inode && now.mtime_sec == then.mtime_sec && now.mtime_nsec == then.mtime_nsec &&
      now.ctime_sec == then.ctime_sec && now.ctime_nsec == then.ctime_nsec) {
    return true;
  }
  const FileSummary content = summarize_file(path);
  return content.lines == then.summary.lines && content.hash == then.summary.hash;
}

std::string merge_record_path(const std::string& set_dir) { return set_dir + "/merge-record"; }

// Needs one stamp per target, in the same order. A run that stopped in chunk 2 is written as
// "merged=3 1".
int write_merge_record(const std::string& set_dir, const MergeRecord& record) {
  std::string text = record.identity + "merged=" + std::to_string(record.taken) + " " + std::to_string(record.status) + "\n";
  for (std::size_t i = 0; i < record.targets.size(); ++i) {
    const FileStamp& t = record.stamps[i];
    char line[200];
    std::snprintf(line, sizeof line, "target=%lld %s %lld %lld %lld %lld %lld %lld ", t.summary.lines,
                  t.summary.hash.c_str(), t.size, t.inode, t.mtime_sec, t.mtime_nsec, t.ctime_sec, t.ctime_nsec);
    text += line + record.targets[i] + "\n";
  }
  return replace_text(merge_record_path(set_dir), text);
}

int read_merge_record(const std::string& set_dir, MergeRecord& record) {
  std::ifstream in(merge_record_path(set_dir), std::ios::binary);
  if (!in) return 1;
  record = MergeRecord{};
  std::string line;
  bool have_merged = false;
  while (std::getline(in, line)) {
    if (line.rfind("merged=", 0) == 0) {
      std::istringstream values(line.substr(7));
      if (!(values >> record.taken >> record.status) || (record.status != 0 && record.status != 1)) return 2;
      have_merged = true;
    } else if (have_merged && line.rfind("target=", 0) == 0) {
      std::istringstream values(line.substr(7));
      FileStamp t;
      std::string target;
      // The fields are read in the order write_merge_record prints them, with the target's name
      // last.
      if (!(values >> t.summary.lines >> t.summary.hash >> t.size >> t.inode >> t.mtime_sec >> t.mtime_nsec >>
            t.ctime_sec >> t.ctime_nsec >> target)) {
        return 2;
      }
      record.targets.push_back(target);
      record.stamps.push_back(t);
    } else if (!have_merged) {
      record.identity += line + "\n";
    } else {
      return 2;
    }
  }
  // Without a merged= line everything was gathered as identity, so the file counts as malformed.
  return have_merged ? 0 : 2;
}
