// Season length from one bit per day, for iterations without a NaN day: the
// same number as the day-by-day scan, in a few word operations per run.
#pragma once

#include <array>
#include <cstdint>

#include "common/model/temperature.h"

// One bit per day: day t is bit t % 64 of word t / 64; bits 365 to 383 stay clear.
using DayBits = std::array<std::uint64_t, 6>;

inline void set_day(DayBits& bits, int t) { bits[t / 64] |= std::uint64_t{1} << (t % 64); }
inline bool has_day(const DayBits& bits, int t) { return (bits[t / 64] >> (t % 64)) & 1; }

// `above` marks the days with R0 above 1, every other day being at most 1:
// 365 when every day is above, else the longest run of marked days with the
// run ending on day 364 joined to the run starting on day 0 (0 without one).
double season_length_from_bits(const DayBits& above);
