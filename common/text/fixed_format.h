// Doubles written with a fixed number of decimals, as printf's "%.Nf" writes
// them in the default rounding mode, without printf's multi-precision path
// for the ordinary values of the output lines.
#pragma once

#include <cstddef>

// Writes x with `decimals` (0 to 9) digits after the point into out (room for
// 32 characters) and returns the length: the exact binary value rounded to
// nearest, ties to even, and a '-' for every value whose sign bit is set, as
// printf gives them. Returns 0 without writing for what it leaves to printf:
// NaN, infinities and magnitudes of 2^53 or more.
std::size_t format_fixed(double x, int decimals, char* out);
