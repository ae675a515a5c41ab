// The field conversion against sscanf("%lf") on arbitrary tokens: the same
// bits in the target, and the target assigned in the same cases.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text/fields.h"
#include "fuzz/harness.h"

namespace {

// Two targets' starting values: a conversion that leaves one of them unchanged
// cannot look assigned in both runs.
constexpr double sentinels[] = {-123.25, 6.0e23};

// Most arbitrary bytes are no number at all; spelling the same bytes in the
// letters of decimals also puts long digit runs, points and signs before the
// conversion. Digits come four times as often as the other letters.
constexpr char decimal_letters[] = "0123456789012345678901234567890123456789.-e+ ";

void compare(const char* token, double start) {
  double fast = start;
  double literal = start;
  convert_field(token, fast);
  literal_convert(token, literal);
  fuzz_check(same_bits(fast, literal), "conversion differs from sscanf(\"%lf\")");
}

// The token sits in an allocation of its exact size so that a conversion
// reading past its end is caught.
void compare_token(const char* begin, std::size_t length) {
  char* token = static_cast<char*>(std::malloc(length + 1));
  if (token == nullptr) fuzz_fail("out of memory");
  std::memcpy(token, begin, length);
  token[length] = '\0';
  for (double start : sentinels) compare(token, start);
  std::free(token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The bytes as they are, up to the first NUL.
  const char* bytes = reinterpret_cast<const char*>(data);
  compare_token(bytes, strnlen(bytes, size));
  // The bytes spelled in decimal letters.
  std::string spelled(size, '0');
  for (std::size_t i = 0; i < size; ++i) spelled[i] = decimal_letters[data[i] % (sizeof decimal_letters - 1)];
  compare_token(spelled.data(), spelled.size());
  return 0;
}
