// The run record's text: JSON strings whatever the bytes, the layout read
// back as the chunk merge reads it, and the file replaced whole.
#include "common/run/run_record.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "support/test_support.h"

namespace {

TEST(RunRecord, JsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"europe_demo", "\"europe_demo\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab", "\"line\\nnext\\ttab\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"K\xc3\xb6ln \xe2\x82\xac", "\"K\xc3\xb6ln \xe2\x82\xac\""},  // UTF-8 stays as it is
      {"bad \xff end", "\"bad \\ufffd end\""},                         // a byte that is no UTF-8
      {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(json_string(text), want);
}

TEST(RunRecord, LayoutReadsBack) {
  // The four groups 16, 8, 553 and 423 add up to the 1000 cells; the 224 with a season are part of
  // the suitable ones.
  CellTally tally;
  tally.cells = 1000;
  tally.missing_data = 16;
  tally.low_population = 8;
  tally.unsuitable = 553;
  tally.suitable = 423;
  tally.with_season = 224;
  // Values are JSON text already, so each goes through its own formatter first. The message holds
  // a colon and a comma to show that the parser does not split inside a string.
  const RecordFields fields = {{"program", json_string("brinmoor")},
                               {"cells", cells_json(tally, ProgramKind::season)},
                               {"message", json_string("error: x, y")},
                               {"seconds", seconds_json(1.5)}};
  const std::string text = render_record(fields);
  EXPECT_EQ(text,
            "{\n  \"program\": \"brinmoor\",\n"
            "  \"cells\": {\"missing_data\": 16, \"low_population\": 8, \"unsuitable\": 553, \"suitable\": 423, "
            "\"with_season\": 224},\n"
            "  \"message\": \"error: x, y\",\n  \"seconds\": 1.500\n}\n");
  RecordFields back;
  ASSERT_TRUE(parse_record(text, back));
  // Rendering the parsed fields gives the same bytes, so their order and the text of the values,
  // such as 1.500, survive the reading.
  EXPECT_EQ(render_record(back), text);
  CellTally counts;
  ASSERT_TRUE(parse_cells_json(*record_field(back, "cells"), counts));
  EXPECT_EQ(counts.suitable, 423);
  EXPECT_EQ(counts.with_season, 224);
  // calverin's have no with_season.
  ASSERT_TRUE(parse_cells_json(cells_json(tally, ProgramKind::density), counts));
  // `counts` still held 224 from the call before, so the parser must set a missing count to 0 and
  // not leave it as it was.
  EXPECT_EQ(counts.with_season, 0);
  // A record without a single field is refused as well, and so is a field without its colon.
  for (const char* bad : {"", "{\n}\n", "not json", "{\n  \"a\" 1\n}\n"}) EXPECT_FALSE(parse_record(bad, back)) << bad;
}

TEST(RunRecord, ReplacedWholeOrNotAtAll) {
  TempDir dir;
  const std::string path = dir.write("run.json", "old\n");
  ASSERT_EQ(replace_file_whole(path, "new\n"), 0);
  EXPECT_EQ(read_file(path), "new\n");
  // No temporary stays beside it.
  int entries = 0;
  // Counts the entries except "." and "..". Names that begin with a dot but are longer do count,
  // so a hidden temporary would be found too.
  DIR* d = opendir(dir.path().c_str());
  while (const dirent* e = readdir(d)) entries += e->d_name[0] != '.' || std::string(e->d_name).size() > 2 ? 1 : 0;
  closedir(d);
  EXPECT_EQ(entries, 1);
  // The parent directory is missing, so no file can be made there; the message names the target
  // path and gives the system's reason.
  const std::string nowhere = dir.path() + "/no/such/dir/run.json";
  int status = 0;
  const std::string message = capture_stderr([&] { status = replace_file_whole(nowhere, "x"); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message, "error: cannot write " + nowhere + ": No such file or directory\n");
}

}  // namespace
