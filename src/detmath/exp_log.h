#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace detmath {

/// Largest argument whose exponential is still taken; above it the
/// exponential is an overflow, at or below its negative it is exactly 0.
inline constexpr double kExpLimit = 709.7827128933839;

/// e^x from IEEE basic operations only, so every x86-64 processor running
/// the same binary gives the same bits (within 1 ulp of the true value).
/// Unchecked: x > kExpLimit gives +inf, x <= -kExpLimit gives 0, NaN stays NaN.
double exp(double x);

/// Natural logarithm from IEEE basic operations only (within 1 ulp).
/// Unchecked: 0 gives -inf, +inf gives +inf, a negative x or NaN gives NaN.
double log(double x);

/// The cores of exp and log written once over a lane type, so a
/// vector kernel performs the same IEEE operations in the same order on each
/// lane as the scalar functions and gets identical bits. A lane type V needs
/// + - * / with V and double operands, the comparisons < > <= >= == giving a
/// mask, select(mask, if_true, if_false), and to_bits / from_bits to an
/// unsigned 64-bit lane type with + - | &, and shifts by a constant. The
/// cores call no scalar function for a vector lane type, so a translation
/// unit built for a wider instruction set emits no copy of one.

template <class V>
V exp_core(V x);
template <class V>
V log_core(V x);

inline double select(bool m, double a, double b) { return m ? a : b; }
inline std::uint64_t to_bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t u) { return std::bit_cast<double>(u); }

// ln 2 split for exact range reduction: kLn2Hi is ln 2 cut to 42 significant
// bits, so k * kLn2Hi is exact for every |k| <= 2047; kLn2Lo is the nearest
// double to ln 2 - kLn2Hi. Both from a 60-digit decimal ln 2.
inline constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
inline constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
// Nearest double to 1/ln 2; it only picks k, so its rounding does not matter.
inline constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// 1.5 * 2^52: adding it to |t| < 2^51 rounds t to the nearest integer k and
// leaves k in the low bits of the sum's pattern (as 0x4338000000000000 + k).
inline constexpr double kRoundMagic = 0x1.8p52;
// Nearest double to sqrt 2: the mantissa of a logarithm is taken into
// [sqrt(1/2), sqrt 2) so that |s| = |m-1|/(m+1) <= 0.1716.
inline constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;
inline constexpr std::uint64_t kBitsOne = 0x3ff0000000000000u;    // 1.0
inline constexpr std::uint64_t kBitsTwo52 = 0x4330000000000000u;  // 2^52
inline constexpr std::uint64_t kMantissaBits = 0x000fffffffffffffu;
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// q(r) ~ (e^r - 1 - r) / r^2 on |r| <= 0.347, degree 9: the degree-30 Taylor
// series, economised to degree 9 through its Chebyshev expansion on that
// interval in exact rational arithmetic, each coefficient then rounded to
// the nearest double. Sampled against 50-digit values, 1 + r + r^2 q(r) is
// within 1.7e-17 (0.15 ulp) of e^r.
inline constexpr double kExpPoly[10] = {
    0x1.0000000000001p-1,  0x1.5555555555557p-3,  0x1.5555555553d2bp-5,  0x1.11111111100b6p-7,
    0x1.6c16c178a1c27p-10, 0x1.a01a01abfcb4fp-13, 0x1.a019b8b843bafp-16, 0x1.71de01f008d38p-19,
    0x1.2891ea1f3dfc8p-22, 0x1.af4e71a5813d4p-26};

template <class V>
V exp_core(V x) {
  // x = k ln2 + r, |r| <= ln2/2 (plus a hair from rounding x/ln2). For
  // k != 0, x and k*kLn2Hi lie within a factor 2 of each other, so their
  // difference r0 is exact (Sterbenz). Subtracting the kLn2Lo term rounds;
  // r_err recovers that rounding (r0 - r is exact again) and is added back
  // to the small part. With the exact split of 1 + r below, the largest
  // error in a sweep of 2e7 arguments is 0.81 ulp (0.91 without r_err, 0.99
  // without the split).
  // Outside the limits k and the scale factors are meaningless, and the
  // selects at the end replace the result.
  V t = x * kInvLn2 + kRoundMagic;
  V kd = t - kRoundMagic;
  V r0 = x - kd * kLn2Hi;
  V k_lo = kd * kLn2Lo;
  V r = r0 - k_lo;
  V r_err = (r0 - r) - k_lo;

  // q by Estrin's scheme: pairs c_i + c_{i+1} r combined with powers of
  // r^2, which halves the chain of dependent operations of Horner's scheme
  // (1.35 times the throughput on eight interleaved AVX2 lanes, Zen 1).
  V z = r * r;
  V z2 = z * z;
  V p01 = V(kExpPoly[1]) * r + kExpPoly[0];
  V p23 = V(kExpPoly[3]) * r + kExpPoly[2];
  V p45 = V(kExpPoly[5]) * r + kExpPoly[4];
  V p67 = V(kExpPoly[7]) * r + kExpPoly[6];
  V p89 = V(kExpPoly[9]) * r + kExpPoly[8];
  V q = ((p01 + z * p23) + z2 * (p45 + z * p67)) + (z2 * z2) * p89;
  // 1 + r split exactly into hi + lo (|r| < 1, so 1 - hi is exact), so
  // that the only rounding of a large part is the last addition.
  V hi = r + 1.0;
  V lo = (1.0 - hi) + r;
  V y = hi + (lo + (r_err + z * q));

  // y * 2^k as two exact power-of-two factors 2^floor(k/2) * 2^ceil(k/2):
  // both lie in [-512, 512], so 2^1024 needs no special case and a
  // subnormal result is rounded only once, by the second product. The bits
  // of t are 0x4338000000000000 + k; shifting them right halves k (floor),
  // and the constant parts fall out of the shift left by 52.
  auto bits = to_bits(t);
  auto half = bits >> 1;
  V scale_1 = from_bits((half + 1023) << 52);
  V scale_2 = from_bits(((bits - half) + 1023) << 52);
  V result = (y * scale_1) * scale_2;

  result = select(x <= -kExpLimit, V(0.0), result);
  return select(x > kExpLimit, V(kInf), result);
}

template <class V>
V log_core(V x) {
  // Subnormals are scaled by 2^54 first so that the exponent field holds
  // the whole binary exponent.
  V tiny = V(0x1p-1022);
  V xs = select(x < tiny, x * 0x1p54, x);
  V ebias = select(x < tiny, V(1023.0 + 54.0), V(1023.0));

  // x = m * 2^e with m in [1, 2): the exponent field, read as a double by
  // placing it in the mantissa of 2^52, and the mantissa with exponent 0.
  auto bits = to_bits(xs);
  V efield = from_bits((bits >> 52) | kBitsTwo52) - 0x1p52;
  V m = from_bits((bits & kMantissaBits) | kBitsOne);
  V big = select(m < kSqrt2, V(0.0), V(1.0));
  m = select(m < kSqrt2, m, m * 0.5);
  V e = (efield - ebias) + big;

  // ln m = 2 atanh(s), s = f / (2 + f), f = m - 1 (exact). Since 2s = f - s f,
  // ln m = f - s (f - T) with T = 2 s^2/3 + 2 s^4/5 + ..., so the leading f
  // is exact and only a correction of at most 0.09 carries rounding.
  // T stops at 2 s^20/21: the first omitted term is below 6.3e-19 of ln m
  // for |s| <= 0.1716. Coefficients 2/(2k+1), each rounded once, summed by
  // Estrin's scheme in z = s^2, whose shorter chain of dependent operations
  // matters here: the logarithms of a fit's pass lie on its critical path.
  V f = m - 1.0;
  V s = f / (f + 2.0);
  V z = s * s;
  V z2 = z * z;
  V z4 = z2 * z2;
  V p01 = V(2.0 / 5.0) * z + 2.0 / 3.0;
  V p23 = V(2.0 / 9.0) * z + 2.0 / 7.0;
  V p45 = V(2.0 / 13.0) * z + 2.0 / 11.0;
  V p67 = V(2.0 / 17.0) * z + 2.0 / 15.0;
  V p89 = V(2.0 / 21.0) * z + 2.0 / 19.0;
  V w = ((p01 + z2 * p23) + z4 * (p45 + z2 * p67)) + (z4 * z4) * p89;
  V big_t = z * w;

  // e ln2 + ln m: e * kLn2Hi is exact and largest, so it is added last.
  V result = e * kLn2Hi + (f - (s * (f - big_t) - e * kLn2Lo));

  result = select(x == kInf, x, result);
  result = select(x == 0.0, V(-kInf), result);
  return select(x >= 0.0, result, V(kNaN));
}

}  // namespace detmath
