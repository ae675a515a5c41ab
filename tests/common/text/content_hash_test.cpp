// The checksum of records and indexes: the same value however a stream is cut,
// and a different one for any change of a byte or of the length.
#include "common/text/content_hash.h"

#include <string>

#include <gtest/gtest.h>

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
