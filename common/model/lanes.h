// Two doubles as one SSE2 value: an operation on a pair is the IEEE operation
// on each lane, so a value computed in a lane has the bits of the scalar one.
#pragma once

#include <cstdint>
#include <cstring>

// Two months' doubles, or their bits.
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::uint64_t __attribute__((vector_size(16)));

inline Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
inline Pair splat(double x) { return Pair{x, x}; }
