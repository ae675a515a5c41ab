// Doubles in lanes: two as one SSE2 value (the x86-64 baseline), four as one
// AVX value where the processor has AVX2. An operation on lanes is the IEEE
// operation on each lane (+, -, *, / and sqrt are exactly rounded in every
// lane), so a value computed in a lane has the bits of the scalar one.
// Four-lane code runs only inside a function compiled for AVX2
// (target("avx2"), no FMA: the compiler never contracts with -ffp-contract=off)
// and reached only where lanes_have_avx2() holds; the helpers below are
// always inlined, so no AVX value crosses a call.
#pragma once

#include <cstdint>
#include <cstring>

// Two months' doubles, or their bits.
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::uint64_t __attribute__((vector_size(16)));
// Four months' doubles, or their bits.
using Quad = double __attribute__((vector_size(32)));
using QuadBits = std::uint64_t __attribute__((vector_size(32)));

inline Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
inline Pair splat(double x) { return Pair{x, x}; }

// The lane types by width, for code written once over both.
template <typename V>
struct LaneTraits;
template <>
struct LaneTraits<Pair> {
  using Bits = PairBits;
  static constexpr int lanes = 2;
};
template <>
struct LaneTraits<Quad> {
  using Bits = QuadBits;
  static constexpr int lanes = 4;
};
template <typename V>
using LaneBits = typename LaneTraits<V>::Bits;
template <typename V>
constexpr int lane_count = LaneTraits<V>::lanes;

template <typename V>
inline __attribute__((always_inline)) V load_lanes(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V>
inline __attribute__((always_inline)) void store_lanes(double* p, V v) {
  std::memcpy(p, &v, sizeof v);
}
// x in every lane, bit for bit (-0.0 stays -0.0).
template <typename V>
inline __attribute__((always_inline)) V splat_lanes(double x) {
  V v;
  for (int k = 0; k < lane_count<V>; ++k) v[k] = x;
  return v;
}

// True where the four-lane code may run: the processor and the system have AVX2.
inline bool lanes_have_avx2() { return __builtin_cpu_supports("avx2"); }
