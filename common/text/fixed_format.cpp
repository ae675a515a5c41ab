// A double below 2^53 is M * 2^E with a 53-bit integer M; times 10^decimals
// it is an integer shifted right by -E places, so the rounding to nearest,
// ties to even, is decided exactly on the bits shifted out.
#include "common/text/fixed_format.h"

#include <cstdint>
#include <cstring>

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t power_of_ten(int n) {
  std::uint64_t p = 1;
  for (int k = 0; k < n; ++k) p *= 10;
  return p;
}

// The decimal digits of v, most significant first; returns their count.
std::size_t write_digits(std::uint64_t v, char* out) {
  char reversed[24];
  std::size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  for (std::size_t k = 0; k < n; ++k) out[k] = reversed[n - 1 - k];
  return n;
}

}  // namespace

std::size_t format_fixed(double x, int decimals, char* out) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  // 2^53 and above, infinities and NaN: printf's own path.
  if (biased >= 1023 + 53 || decimals < 0 || decimals > 9) return 0;
  int exponent;  // x = mantissa * 2^exponent
  if (biased == 0) {
    exponent = 1 - 1075;  // zero and subnormals
  } else {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  const std::uint64_t scale = power_of_ten(decimals);
  // Below 2^53 the exponent is negative: the scaled value is scaled >> shift.
  const u128 scaled = static_cast<u128>(mantissa) * scale;  // below 2^83
  const int shift = -exponent;
  u128 rounded;
  if (shift == 0) {
    rounded = scaled;
  } else if (shift >= 100) {
    rounded = 0;  // scaled / 2^shift is below 2^-17: rounds to 0
  } else {
    rounded = scaled >> shift;
    const u128 rest = scaled - (rounded << shift);
    const u128 half = static_cast<u128>(1) << (shift - 1);
    if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;
  }
  // The integral part is below 2^53 + 1, the fraction below 10^9.
  const std::uint64_t integral = (rounded >> 64) == 0 ? static_cast<std::uint64_t>(rounded) / scale
                                                      : static_cast<std::uint64_t>(rounded / scale);
  std::size_t n = 0;
  if (negative) out[n++] = '-';
  n += write_digits(integral, out + n);
  if (decimals > 0) {
    out[n++] = '.';
    std::uint64_t fraction = static_cast<std::uint64_t>(rounded - static_cast<u128>(integral) * scale);
    for (int k = decimals - 1; k >= 0; --k) {
      out[n + static_cast<std::size_t>(k)] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    n += static_cast<std::size_t>(decimals);
  }
  return n;
}
