// Fixed-point arithmetic on three 64-bit limbs and its one rounding to a double.
#include "common/run/exact_sum.h"

#include <charconv>
#include <cmath>

namespace {

constexpr int unit_exponent = -49;  // the value of limb bit 0 is 2^unit_exponent

void add_at(ExactSum& sum, std::uint64_t value, int limb) {
  for (int k = limb; k < 3 && value != 0; ++k) {
    const std::uint64_t before = sum.limb[k];
    sum.limb[k] = before + value;
    value = sum.limb[k] < before ? 1 : 0;  // the carry into the next limb
  }
}

bool bit(const ExactSum& sum, int b) { return ((sum.limb[b / 64] >> (b % 64)) & 1) != 0; }

int top_bit(const ExactSum& sum) {
  for (int k = 2; k >= 0; --k) {
    if (sum.limb[k] != 0) return 64 * k + 63 - __builtin_clzll(sum.limb[k]);
  }
  return -1;
}

// The 64 bits from bit `from` (0 <= from < 192) up, zeros above the top.
std::uint64_t word_at(const ExactSum& sum, int from) {
  const int k = from / 64, r = from % 64;
  const std::uint64_t low = sum.limb[k];
  const std::uint64_t high = k + 1 < 3 ? sum.limb[k + 1] : 0;
  return r == 0 ? low : (low >> r) | (high << (64 - r));
}

// Whether any of bits [0, end) is set.
bool any_below(const ExactSum& sum, int end) {
  const int k = end / 64, r = end % 64;
  for (int i = 0; i < k; ++i) {
    if (sum.limb[i] != 0) return true;
  }
  return r != 0 && k < 3 && (sum.limb[k] & ((std::uint64_t{1} << r) - 1)) != 0;
}

constexpr std::uint64_t mantissa_mask = (std::uint64_t{1} << 53) - 1;

}  // namespace

bool summable(double value) { return std::isfinite(value) && value >= 8.0 && value < 0x1p64; }

ScaledAddend scaled_addend(double value) {
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent, fraction in [0.5, 1)
  // value = mantissa * 2^(exponent - 53) = mantissa * 2^(exponent - 4) units; 4 <= exponent <= 64.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  return static_cast<ScaledAddend>(mantissa) << (exponent - 53 - unit_exponent);
}

void add_exact(ExactSum& sum, double value) { add_exact(sum, scaled_addend(value)); }

ExactSum exact_of(const DigitSum& d) {
  // digit j is worth 2^(32 j): j = 0, 2 start a limb, j = 1, 3 its upper half.
  ExactSum sum;
  for (int j = 0; j < 4; ++j) {
    const unsigned __int128 part = static_cast<unsigned __int128>(d.digit[j]) << (32 * (j % 2));
    add_at(sum, static_cast<std::uint64_t>(part), j / 2);
    add_at(sum, static_cast<std::uint64_t>(part >> 64), j / 2 + 1);
  }
  return sum;
}

void add_exact(ExactSum& sum, const ExactSum& other) {
  for (int k = 0; k < 3; ++k) add_at(sum, other.limb[k], k);
}

double nearest_double(const ExactSum& sum) {
  const int top = top_bit(sum);
  if (top < 0) return 0.0;
  if (top < 53) return std::ldexp(static_cast<double>(sum.limb[0]), unit_exponent);
  // Keep the top 53 bits; the rest decides the rounding.
  const int low = top - 52;
  std::uint64_t kept = word_at(sum, low) & mantissa_mask;
  const bool half = bit(sum, low - 1);
  const bool beyond = any_below(sum, low - 1);
  if (half && (beyond || (kept & 1) != 0)) ++kept;  // 2^53 at most: still exact in a double
  return std::ldexp(static_cast<double>(kept), low + unit_exponent);
}

std::string shortest_text(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string exact_text(const ExactSum& sum) {
  std::string text = "x";
  bool leading = true;
  for (int k = 2; k >= 0; --k) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      const int digit = static_cast<int>((sum.limb[k] >> shift) & 15);
      if (leading && digit == 0) continue;
      leading = false;
      text += "0123456789abcdef"[digit];
    }
  }
  if (leading) text += '0';
  return text;
}

bool parse_exact_text(const std::string& text, ExactSum& sum) {
  sum = ExactSum{};
  if (text.size() < 2 || text.size() > 49 || text[0] != 'x') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    // Shift the whole number left by one hex digit, then add the digit.
    sum.limb[2] = (sum.limb[2] << 4) | (sum.limb[1] >> 60);
    sum.limb[1] = (sum.limb[1] << 4) | (sum.limb[0] >> 60);
    sum.limb[0] = (sum.limb[0] << 4) | static_cast<std::uint64_t>(digit);
  }
  return true;
}
