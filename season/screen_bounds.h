// The bounds the season screen's decisions rest on, and why a decision equals
// the exact one; the margins are tied to that proof by the static_asserts.
#pragma once

// Why a decision equals the exact one. u = 2^-53; an IEEE operation on normal
// operands returns x (1 + d), |d| <= u (2^-64 in the extended type); a product
// or quotient of n such results carries (1 + t), |t| <= g(n) = nu / (1 - nu);
// a sum of non-negative terms carries the largest relative error of its terms
// plus its own rounding (no cancellation: muV + omegaV and E + 1 are the only
// sums of the chain).
//
// Both paths share, bit for bit, kh = k * fraction, num = occurrence * alpha,
// y = (-slope) * (mean - midpoint) and the day and draw values. Let R be the
// real number pc pb kh^2 IP [ps] num omegaV / (BA d pop muV (muV + omegaV)(e^y + 1))
// with BA = density_norm_b * density_norm_a and d = 1 for albopictus: R0's
// formula, R0 growing with every factor of its numerator, the density included.
// The screen folds it as R = Q / G, Q = I D (iteration and day factors),
// G = (e^y + 1)(mu + w), mu + w = muV + omegaV, or 1 + 0 where omegaV is in D.
//
// The screens keep k in [2^-40, 1], muV in [2^-20, 2^20], d in [2^-40, 1],
// omegaV in [2^-40, 2^20], pc, pb in [2^-40, 1] (0 allowed for day values),
// IP in [2^-20, 2^20], ps in [2^-20, 1], num in [2^-60, 2^60], pop in (10, 2^60]
// and |y| <= 200. Summing exponents, every intermediate of either path lies in
// [2^-700, 2^320], or is 0 when a zero day factor enters (then the exact R0 is
// exactly 0 and q = 0): every rounding obeys the model above, and no range test
// of the exact evaluation can print on a decided day.
//
// Exact path: the scale takes 3 extended roundings and 1 double, the C
// library's exp errs by at most 2^-52 (glibc: under 1 ulp), E + 1 one, the
// density 1, h 4, s 2, v at most 3, R0 2: R0 = R (1 + a), |a| <= 17u.
// Screen: D takes at most 11 roundings, I at most 4; any product of D with
// I, or with I times a constant, is Q c (1 + b), |b| <= g(17).
//
// The screen takes y from the window sum S instead of the mean S / w:
// y' = fl(fl(S a) - b), a = fl(-slope fl(1/w)), b = fl(-slope midpoint). With
// |slope| (|mean| + |midpoint|) <= 200 (the iteration screen), y and y' each lie
// within 5u * 200 of -slope (S/w - midpoint), so |y' - y| < 2.3e-13: e^y' / e^y
// is within 2.3e-13 of 1, which the bounds below absorb as stated.
//
// Precise test: E = screen_exp(y') = e^y (1 + e), |e| < 8.4e-5; g = (E + 1)(mu + w)
// and g (1 +- m) take 4 roundings: G (1 +- m)(1 + c), |c| <= 8.4e-5 + g(4). So
// q > g (1 + m) gives R0 > (1 + m)(1 - 8.5e-5) > 1, and q < g (1 - m) gives
// R0 < (1 - m)(1 + 8.5e-5) < 1, for m = 2^-13 = 1.22e-4 (1 +- m are exact).
//
// Coarse test: t = fl(y' fl(1/ln2)) is rounded to tau = N / 2^20 by the 1.5 * 2^32
// shift (exact for |t| < 2^31), and E' = 2^n (1 + f), n + f = tau, 0 <= f < 1, is
// built straight into the exponent and mantissa bits (|n| <= 290).
// |tau ln2 - y| <= ln2 (2^-21 + 290 * 2.3e-16) + 2.3e-13 < 3.32e-7, and 2^f <= 1 + f
// <= 1.0615 * 2^f on [0, 1), so e^y lies in [0.942 E', 1.000001 E'], hence
// c_lo (E' + 1) <= e^y + 1 <= c_hi (E' + 1) with c_lo = 0.942, c_hi = 1.000001.
// g = (E' + 1)(mu + w) takes 3 roundings. With I_a = fl(I A), A = fl((1 - m')/c_hi),
// fl(I_a D) > g gives R > (1 - g(21)) / (1 - m'), and with I_b = fl(I B),
// B = fl((1 + m')/c_lo), fl(I_b D) < g gives R < (1 + g(21)) / (1 + m'); with
// m' = 2^-40 (far above the 38u both need) R0 is then above 1, or below it.
//
// Block test: over a block of days, the least fl(I_a D) against the greatest g
// (and the greatest fl(I_b D) against the least g), the greatest and least y'
// taken at the block's least and greatest window sum. fl rounding is monotone,
// and so is every step from S to g (fl(S a) - b in S, one way or the other by
// the sign of a; the grid rounding; the bits of E' in tau; the sums and
// products of positive terms), so a block's decision implies the coarse test
// of each of its days.

// |y| beyond which the screen decides nothing.
constexpr double screen_max_abs_y = 200;

// The proven relative error of screen_exp on |y| <= screen_max_abs_y.
constexpr double screen_exp_bound = 8.4e-5;

// The precise test's bounds: R0 > 1 is certain when q > g * (1 + margin),
// R0 <= 1 when q < g * (1 - margin). The default margin is the proven one;
// tests pass smaller ones to show what a margin below the bound gets wrong.
constexpr double screen_margin = 0x1p-13;

// The coarse test's margin m' and its constants c_lo, c_hi.
constexpr double screen_coarse_margin = 0x1p-40;
constexpr double screen_c_lo = 0.942;
constexpr double screen_c_hi = 1.000001;

namespace screen_proof {

constexpr double u = 0x1p-53;
// g(n) of the rounding model above.
constexpr double rounding_bound(int n) { return n * u / (1 - n * u); }
constexpr double exact_error = 17 * u;                                              // |a|: the exact R0 against R
constexpr double folded_error = rounding_bound(17);                                 // |b|: D with I (times a constant)
constexpr double y_shift = 2.3e-13;                                                 // e^y' against e^y
constexpr double precise_g_error = screen_exp_bound + y_shift + rounding_bound(4);  // |c|
constexpr double coarse_exponent_error = 3.32e-7;                                   // |tau ln2 - y|
constexpr double one_plus_f_over_2_to_f = 1.0615;  // the largest (1 + f) / 2^f on [0, 1)

}  // namespace screen_proof

// q > g (1 + m): R0 > (1 + m)(1 - |c|)(1 - |a|) / (1 + |b|) must exceed 1;
// q < g (1 - m): R0 < (1 - m)(1 + |c|)(1 + |a|) / (1 - |b|) must stay below 1.
static_assert((1 + screen_margin) * (1 - screen_proof::precise_g_error) * (1 - screen_proof::exact_error) /
                      (1 + screen_proof::folded_error) >
                  1,
              "the precise margin must exceed the screen exp's proven error and the roundings");
static_assert((1 - screen_margin) * (1 + screen_proof::precise_g_error) * (1 + screen_proof::exact_error) /
                      (1 - screen_proof::folded_error) <
                  1,
              "the precise margin must exceed the screen exp's proven error and the roundings");
// The coarse test: m' above the g(21) of its own roundings and the exact path's 17u.
static_assert(screen_coarse_margin > screen_proof::rounding_bound(21) + screen_proof::exact_error,
              "the coarse margin must exceed its roundings");
// e^y in [c_lo E', c_hi E']: c_lo at most e^-x / 1.0615, c_hi at least e^x,
// x = 3.32e-7, with e^x <= 1 + 1.01 x.
static_assert(screen_c_lo * screen_proof::one_plus_f_over_2_to_f * (1 + 1.01 * screen_proof::coarse_exponent_error) <=
                  1,
              "c_lo must bound e^y from below");
static_assert(screen_c_hi >= 1 + 1.01 * screen_proof::coarse_exponent_error, "c_hi must bound e^y from above");
