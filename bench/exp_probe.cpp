// exp_probe: how many of N exp results, on arguments spread over [-30, 30],
// differ from those of the same arguments under GLIBC_TUNABLES; prints
// "N DIFFERENT". Run without GLIBC_TUNABLES it starts itself again with them
// (EXP_TUNABLES, default glibc.cpu.hwcaps=-AVX2,-FMA) and compares.
//
//   exp_probe N
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t exp_bits(std::uint64_t k, std::uint64_t n) {
  const double y = -30 + 60 * (static_cast<double>(k) + 0.5) / static_cast<double>(n);
  const double e = std::exp(y);
  std::uint64_t bits;
  std::memcpy(&bits, &e, sizeof bits);
  return bits;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  if (std::getenv("GLIBC_TUNABLES") != nullptr) {
    // The child: every result's bits on stdout, in binary.
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t b = exp_bits(k, n);
      std::fwrite(&b, sizeof b, 1, stdout);
    }
    return 0;
  }
  const char* tunables = std::getenv("EXP_TUNABLES");
  const std::string command = std::string("GLIBC_TUNABLES='") + (tunables != nullptr ? tunables : "glibc.cpu.hwcaps=-AVX2,-FMA") +
                              "' '" + argv[0] + "' " + std::to_string(n);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return 1;
  std::uint64_t differ = 0, k = 0, b = 0;
  for (; k < n && std::fread(&b, sizeof b, 1, child) == 1; ++k) differ += b != exp_bits(k, n);
  if (pclose(child) != 0 || k != n) return 1;
  std::printf("%llu %llu\n", static_cast<unsigned long long>(n), static_cast<unsigned long long>(differ));
  return 0;
}
