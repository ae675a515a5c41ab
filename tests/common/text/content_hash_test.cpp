// The checksum of records and indexes: the same value however a stream is cut,
// and a different one for any change of a byte or of the length.
#include "common/text/content_hash.h"

#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

std::uint64_t whole(const std::string& text) {
  ContentHash h;
  h.add(text.data(), text.size());
  return h.value();
}

TEST(ContentHash, DoesNotDependOnHowTheStreamIsCut) {
  const std::string text = "0.00\t0.17\t0.73\nnan\tnan\n" + std::string(100, 'x') + "\n12345";
  for (std::size_t a = 0; a <= text.size(); ++a) {
    for (std::size_t b = a; b <= text.size(); b += 7) {
      ContentHash h;
      h.add(text.data(), a);
      h.add(text.data() + a, b - a);
      h.add(text.data() + b, text.size() - b);
      ASSERT_EQ(h.value(), whole(text)) << a << " " << b;
    }
  }
}

TEST(ContentHash, SeesEveryByteAndTheLength) {
  const std::string text = "0.00\t0.17\t0.73\n0.00\t0.17\t0.73\n";
  EXPECT_EQ(whole(""), 14695981039346656037ull);  // FNV-1a's offset basis
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    changed[i] ^= 1;
    EXPECT_NE(whole(changed), whole(text)) << i;
    EXPECT_NE(whole(text.substr(0, i)), whole(text)) << i;
  }
  EXPECT_NE(whole(std::string(8, '\0')), whole(std::string(16, '\0')));
}

}  // namespace

namespace {

// A file's summary is the stream's, read in blocks: its checksum, size and
// line feeds (a last line without one is not counted, as `wc -l` does).
TEST(ContentSummary, OfAFileIsThatOfItsBytes) {
  TempDir dir;
  const std::string text = std::string(3 << 20, 'x') + "\n\nlast line without a feed";
  const std::string path = dir.write("area.csv", text);
  ContentSummary summary;
  ASSERT_EQ(summarize_content(path, summary), 0);
  EXPECT_EQ(summary.hash.value(), whole(text));
  EXPECT_EQ(summary.bytes, text.size());
  EXPECT_EQ(summary.lines, 2);
  EXPECT_EQ(hash_hex(0x1f), "000000000000001f");
  EXPECT_EQ(summarize_content(dir.path() + "/missing", summary), 1);
  EXPECT_EQ(summarize_content(dir.path(), summary), 2);  // a directory opens but cannot be read
}

}  // namespace
