// Field conversion must match the C library's "%lf" exactly (for instance
// glibc before 2.37 reads "1e+" as 1): every token that is not a plain decimal
// goes through sscanf itself.
#include "common/text/fields.h"

#include <algorithm>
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
// Up to 15 digits always make an integer below 10^15 < 2^53: an exact double.
constexpr std::ptrdiff_t exact_digits = 15;
constexpr double exact_powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte that no "%lf" number can continue with.
bool ends_number(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Appends the digits at p to mantissa (modulo 2^64: only read when they are
// few) and returns the first byte after them.
const char* read_digits(const char* p, std::uint64_t& mantissa) {
  for (; is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  return p;
}

// Converts a token of the form -?[0-9]+(\.[0-9]+)? followed by a byte of
// ends_number. Then "%lf" reads exactly these characters (no blank, sign
// other than '-', exponent, hex prefix, word or trailing text can be
// involved), and glibc converts them correctly rounded to nearest. Returns
// false, leaving value alone, for any other token or an unproven case.
bool convert_plain_decimal(const char* field, double& value) {
  const char* p = field;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;  // every digit, the point left out
  const char* const first_digit = p;
  p = read_digits(p, mantissa);
  if (p == first_digit) return false;
  std::ptrdiff_t fraction_digits = 0;
  if (*p == '.') {
    const char* const point = p;
    p = read_digits(p + 1, mantissa);
    fraction_digits = p - point - 1;
    if (fraction_digits == 0) return false;
  }
  if (!ends_number(*p)) return false;
  const std::ptrdiff_t digits = p - first_digit - (fraction_digits > 0 ? 1 : 0);
  if (digits <= exact_digits) {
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
  const bool all_zero = std::find_if(first_digit, p, [](char c) { return c >= '1' && c <= '9'; }) == p;
  if (!(std::isnormal(converted) || (converted == 0.0 && all_zero))) return false;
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
