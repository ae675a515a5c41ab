// Field conversion must match the C library's "%lf" exactly (for instance
// glibc before 2.37 reads "1e+" as 1): every token that is not a plain decimal
// goes through sscanf itself.
#include "common/fields.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

// The exact quotient below relies on double arithmetic without excess precision.
static_assert(FLT_EVAL_METHOD == 0, "double expressions must be evaluated in double");

namespace {

// Longest plain decimal given to std::from_chars; longer ones go to sscanf.
constexpr std::ptrdiff_t from_chars_limit = 64;
constexpr std::uint64_t exact_integer_limit = std::uint64_t{1} << 53;
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int max_exact_power = 22;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte that no "%lf" number can continue with.
bool ends_number(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Converts a token of the form -?[0-9]+(\.[0-9]+)? followed by a byte of
// ends_number. Then "%lf" reads exactly these characters (no blank, sign
// other than '-', exponent, hex prefix, word or trailing text can be
// involved), and glibc converts them correctly rounded to nearest. Returns
// false, leaving value alone, for any other token or an unproven case.
bool convert_plain_decimal(const char* field, double& value) {
  const char* p = field;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;  // every digit, the point left out, while at most 2^53
  bool exact = true;
  bool nonzero = false;
  int fraction_digits = 0;
  const char* const first_digit = p;
  for (; is_digit(*p); ++p) {
    nonzero |= *p != '0';
    if (exact) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      exact = mantissa <= exact_integer_limit;
    }
  }
  if (p == first_digit) return false;
  if (*p == '.') {
    const char* const point = p++;
    for (; is_digit(*p); ++p) {
      nonzero |= *p != '0';
      if (exact) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        exact = mantissa <= exact_integer_limit;
      }
    }
    fraction_digits = static_cast<int>(p - point - 1);
    if (fraction_digits == 0) return false;
  }
  if (!ends_number(*p)) return false;
  if (exact && fraction_digits <= max_exact_power) {
    // mantissa and 10^k are exact doubles, and one IEEE division rounds their
    // exact quotient to nearest: the correctly rounded value of the decimal.
    // Negation is exact and rounding to nearest is symmetric; "-0" gives -0.
    const double magnitude = static_cast<double>(mantissa) / exact_powers_of_ten[fraction_digits];
    value = negative ? -magnitude : magnitude;
    return true;
  }
  if (p - field > from_chars_limit) return false;
  // std::from_chars is correctly rounded as well. Results it may report as
  // out of range, and subnormal ones, are left to the C library.
  double converted = 0.0;
  const auto [end, error] = std::from_chars(field, p, converted, std::chars_format::fixed);
  if (error != std::errc{} || end != p) return false;
  if (!(std::isnormal(converted) || (converted == 0.0 && !nonzero))) return false;
  value = converted;
  return true;
}

}  // namespace

LineRead read_line(std::FILE* file, LineBuffer& line) {
  const ssize_t length = getline(&line.data, &line.capacity, file);
  // A line cut short by a failed read is no line either.
  if (std::ferror(file)) return LineRead::error;
  if (length >= 0) return LineRead::line;
  if (std::feof(file)) return LineRead::end;
  // Neither end nor error: the buffer could not grow to hold the line.
  return LineRead::out_of_memory;
}

void free_line(LineBuffer& line) {
  std::free(line.data);
  line = LineBuffer{};
}

char* next_field(char* line, const char* delimiters, char** cursor) {
  if (delimiters[0] == '\0' || delimiters[1] != '\0') return strtok_r(line, delimiters, cursor);
  // One delimiter (the tab of every input file): strtok_r's steps without its
  // calls for the short fields of these files.
  const char delimiter = delimiters[0];
  char* p = line != nullptr ? line : *cursor;
  while (*p == delimiter) ++p;
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char* const field = p;
  while (*p != delimiter && *p != '\0') ++p;
  if (*p == '\0') {
    *cursor = p;
  } else {
    *p = '\0';
    *cursor = p + 1;
  }
  return field;
}

void convert_field_literal(const char* field, double& target) {
  double value;
  if (std::sscanf(field, "%lf", &value) == 1) target = value;
}

void convert_field(const char* field, double& target) {
  if (!convert_plain_decimal(field, target)) convert_field_literal(field, target);
}
