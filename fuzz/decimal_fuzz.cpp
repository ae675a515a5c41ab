// The field conversion against sscanf("%lf") on arbitrary tokens: the same
// bits in the target, and the target assigned in the same cases.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/fields.h"
#include "fuzz/harness.h"

namespace {

// Two targets' starting values: a conversion that leaves one of them unchanged
// cannot look assigned in both runs.
constexpr double sentinels[] = {-123.25, 6.0e23};

void compare(const char* token, double start) {
  double fast = start;
  double literal = start;
  convert_field(token, fast);
  literal_convert(token, literal);
  fuzz_check(same_bits(fast, literal), "conversion differs from sscanf(\"%lf\")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The token ends at the first NUL; it sits in an allocation of its exact
  // size so that a conversion reading past its end is caught.
  const std::size_t length = strnlen(reinterpret_cast<const char*>(data), size);
  char* token = static_cast<char*>(std::malloc(length + 1));
  if (token == nullptr) fuzz_fail("out of memory");
  std::memcpy(token, data, length);
  token[length] = '\0';
  for (double start : sentinels) compare(token, start);
  std::free(token);
  return 0;
}
