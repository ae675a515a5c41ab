// An exact sum of populations: every addend is a double of at least 8 and
// below 2^64, hence a whole multiple of 2^-49 (its last mantissa bit is worth
// at least 2^(3-52)), so the sum is held as a 192-bit integer count of 2^-49.
// Additions are integer additions: the total is the same bits in any order of
// adding, on any number of threads or chunks.
#pragma once

#include <cstdint>
#include <string>

struct ExactSum {
  std::uint64_t limb[3] = {0, 0, 0};  // little-endian: limb[0] holds 2^-49 .. 2^14
};

// The addends an ExactSum takes: finite, at least 8, below 2^64.
bool summable(double value);

// A summable value as its count of 2^-49 (below 2^113), to add it many times.
using ScaledAddend = unsigned __int128;
ScaledAddend scaled_addend(double value);

inline void add_exact(ExactSum& sum, ScaledAddend value) {
  const ScaledAddend low = (static_cast<ScaledAddend>(sum.limb[1]) << 64) | sum.limb[0];
  const ScaledAddend total = low + value;
  sum.limb[0] = static_cast<std::uint64_t>(total);
  sum.limb[1] = static_cast<std::uint64_t>(total >> 64);
  sum.limb[2] += total < low ? 1 : 0;
}

// Adds a summable value exactly (the caller checks summable first).
void add_exact(ExactSum& sum, double value);

// The fast form of many additions: the 32-bit digits of the addends' counts
// of 2^-49, each digit position summed on its own in 64 bits, with no carry
// between them (four plain 64-bit additions, which the compiler puts in
// vector lanes). A digit is below 2^32, so fewer than 2^32 additions cannot
// overflow a digit sum; exact_of then does the carries once.
struct DigitSum {
  std::uint64_t digit[4] = {0, 0, 0, 0};
};
constexpr std::uint64_t digit_sum_limit = std::uint64_t{1} << 32;  // additions a DigitSum takes

inline DigitSum digits_of(ScaledAddend value) {
  DigitSum d;
  for (int j = 0; j < 4; ++j) d.digit[j] = static_cast<std::uint64_t>(value >> (32 * j)) & 0xffffffffu;
  return d;
}

inline void add_digits(DigitSum& sum, const DigitSum& addend) {
  for (int j = 0; j < 4; ++j) sum.digit[j] += addend.digit[j];
}

// The exact value of a DigitSum.
ExactSum exact_of(const DigitSum& sum);
void add_exact(ExactSum& sum, const ExactSum& other);

// The sum rounded once to the nearest double, ties to even.
double nearest_double(const ExactSum& sum);

// That double as the shortest decimal that reads back to it (std::to_chars).
std::string shortest_text(double value);

// The exact form, for summing again later: "x" and the integer count of
// 2^-49 in lower-case hex without leading zeros ("x0" for nothing).
std::string exact_text(const ExactSum& sum);

// Reads exact_text's form; false when `text` is not one.
bool parse_exact_text(const std::string& text, ExactSum& sum);
