// The itscale and exact-solver kernels on SSE2 vectors of two doubles, part of every x86-64
// processor.

#include <emmintrin.h>

#include <cstdint>

#include "maxent/itscale_kernel_impl.h"
#include "maxent/newton_kernel_impl.h"

namespace maxent::detail {
namespace {

struct Mask {
  __m128d m;
};
inline Mask operator|(Mask a, Mask b) { return {_mm_or_pd(a.m, b.m)}; }
inline Mask operator&(Mask a, Mask b) { return {_mm_and_pd(a.m, b.m)}; }

struct Bits {
  __m128i u;
  Bits() = default;
  Bits(__m128i x) : u(x) {}
  Bits(std::uint64_t x) : u(_mm_set1_epi64x(static_cast<long long>(x))) {}
};
inline Bits operator+(Bits a, Bits b) { return _mm_add_epi64(a.u, b.u); }
inline Bits operator-(Bits a, Bits b) { return _mm_sub_epi64(a.u, b.u); }
inline Bits operator|(Bits a, Bits b) { return _mm_or_si128(a.u, b.u); }
inline Bits operator&(Bits a, Bits b) { return _mm_and_si128(a.u, b.u); }
inline Bits operator<<(Bits a, int n) { return _mm_slli_epi64(a.u, n); }
inline Bits operator>>(Bits a, int n) { return _mm_srli_epi64(a.u, n); }

struct Vec {
  __m128d v;
  Vec() = default;
  Vec(__m128d x) : v(x) {}
  Vec(double x) : v(_mm_set1_pd(x)) {}
};
inline Vec operator+(Vec a, Vec b) { return _mm_add_pd(a.v, b.v); }
inline Vec operator-(Vec a, Vec b) { return _mm_sub_pd(a.v, b.v); }
inline Vec operator*(Vec a, Vec b) { return _mm_mul_pd(a.v, b.v); }
inline Vec operator/(Vec a, Vec b) { return _mm_div_pd(a.v, b.v); }
// Ordered comparisons: false when either side is NaN, as in scalar code.
inline Mask operator<(Vec a, Vec b) { return {_mm_cmplt_pd(a.v, b.v)}; }
inline Mask operator>(Vec a, Vec b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
inline Mask operator<=(Vec a, Vec b) { return {_mm_cmple_pd(a.v, b.v)}; }
inline Mask operator>=(Vec a, Vec b) { return {_mm_cmpge_pd(a.v, b.v)}; }
inline Mask operator==(Vec a, Vec b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
inline Vec select(Mask m, Vec a, Vec b) {
  return _mm_or_pd(_mm_and_pd(m.m, a.v), _mm_andnot_pd(m.m, b.v));
}
inline Bits to_bits(Vec a) { return _mm_castpd_si128(a.v); }
inline Vec from_bits(Bits a) { return _mm_castsi128_pd(a.u); }

struct Lanes {
  using Vec = maxent::detail::Vec;
  using Mask = maxent::detail::Mask;
  using Bits = maxent::detail::Bits;
  static constexpr int kWidth = 2;
  static Vec load(const double* x) { return _mm_loadu_pd(x); }
  static void store(double* x, Vec a) { _mm_storeu_pd(x, a.v); }
  // a where a > b, else b: a NaN in a is passed over, as the scalar test is.
  static Vec max(Vec a, Vec b) { return _mm_max_pd(a.v, b.v); }
  static Vec abs(Vec a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a.v); }
  // Lane l in every lane, and total + lane 0 + lane 1 in that order: taken
  // from the register, since reloading a lane just stored stalls.
  template <int l>
  static Vec broadcast(Vec a) {
    return l == 0 ? _mm_unpacklo_pd(a.v, a.v) : _mm_unpackhi_pd(a.v, a.v);
  }
  static double add_in_order(double total, Vec a) {
    total = total + _mm_cvtsd_f64(a.v);
    return total + _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v));
  }
  static Mask no_lanes() { return {_mm_setzero_pd()}; }
  static bool any(Mask m) { return _mm_movemask_pd(m.m) != 0; }
};

}  // namespace

const KernelOps kBaselineOps = KernelImpl<Lanes>::ops;
const NewtonOps kBaselineNewtonOps = NewtonKernelImpl<Lanes>::ops;

}  // namespace maxent::detail
