// The itscale and exact-solver kernels on AVX2 vectors of four doubles, run only where the
// processor has AVX2. The instruction set is chosen here, for every function of this file and
// of the headers it includes (the kernels' templates among them), so that the file builds
// with any compiler flags for baseline x86-64; AVX2 brings no fused multiply-add, so no
// product and sum can be contracted into one rounding.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include <immintrin.h>

#include <cstdint>

#include "maxent/itscale_kernel_impl.h"
#include "maxent/newton_kernel_impl.h"

namespace maxent::detail {
namespace {

struct Mask {
  __m256d m;
};
inline Mask operator|(Mask a, Mask b) { return {_mm256_or_pd(a.m, b.m)}; }
inline Mask operator&(Mask a, Mask b) { return {_mm256_and_pd(a.m, b.m)}; }

struct Bits {
  __m256i u;
  Bits() = default;
  Bits(__m256i x) : u(x) {}
  Bits(std::uint64_t x) : u(_mm256_set1_epi64x(static_cast<long long>(x))) {}
};
inline Bits operator+(Bits a, Bits b) { return _mm256_add_epi64(a.u, b.u); }
inline Bits operator-(Bits a, Bits b) { return _mm256_sub_epi64(a.u, b.u); }
inline Bits operator|(Bits a, Bits b) { return _mm256_or_si256(a.u, b.u); }
inline Bits operator&(Bits a, Bits b) { return _mm256_and_si256(a.u, b.u); }
inline Bits operator<<(Bits a, int n) { return _mm256_slli_epi64(a.u, n); }
inline Bits operator>>(Bits a, int n) { return _mm256_srli_epi64(a.u, n); }

struct Vec {
  __m256d v;
  Vec() = default;
  Vec(__m256d x) : v(x) {}
  Vec(double x) : v(_mm256_set1_pd(x)) {}
};
inline Vec operator+(Vec a, Vec b) { return _mm256_add_pd(a.v, b.v); }
inline Vec operator-(Vec a, Vec b) { return _mm256_sub_pd(a.v, b.v); }
inline Vec operator*(Vec a, Vec b) { return _mm256_mul_pd(a.v, b.v); }
inline Vec operator/(Vec a, Vec b) { return _mm256_div_pd(a.v, b.v); }
// Ordered comparisons: false when either side is NaN, as in scalar code.
inline Mask operator<(Vec a, Vec b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline Mask operator>(Vec a, Vec b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline Mask operator<=(Vec a, Vec b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
inline Mask operator>=(Vec a, Vec b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
inline Mask operator==(Vec a, Vec b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
inline Vec select(Mask m, Vec a, Vec b) { return _mm256_blendv_pd(b.v, a.v, m.m); }
inline Bits to_bits(Vec a) { return _mm256_castpd_si256(a.v); }
inline Vec from_bits(Bits a) { return _mm256_castsi256_pd(a.u); }

struct Lanes {
  using Vec = maxent::detail::Vec;
  using Mask = maxent::detail::Mask;
  using Bits = maxent::detail::Bits;
  static constexpr int kWidth = 4;
  static Vec load(const double* x) { return _mm256_loadu_pd(x); }
  static void store(double* x, Vec a) { _mm256_storeu_pd(x, a.v); }
  // a where a > b, else b: a NaN in a is passed over, as the scalar test is.
  static Vec max(Vec a, Vec b) { return _mm256_max_pd(a.v, b.v); }
  static Vec abs(Vec a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v); }
  // Lane l in every lane, and total + lanes 0 to 3 in that order: taken
  // from the register, since reloading a lane just stored stalls.
  template <int l>
  static Vec broadcast(Vec a) {
    return _mm256_permute4x64_pd(a.v, l * 0x55);
  }
  static double add_in_order(double total, Vec a) {
    const __m128d low = _mm256_castpd256_pd128(a.v);
    const __m128d high = _mm256_extractf128_pd(a.v, 1);
    total = total + _mm_cvtsd_f64(low);
    total = total + _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
    total = total + _mm_cvtsd_f64(high);
    return total + _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
  }
  static Mask no_lanes() { return {_mm256_setzero_pd()}; }
  static bool any(Mask m) { return _mm256_movemask_pd(m.m) != 0; }
};

}  // namespace

const KernelOps kAvx2Ops = KernelImpl<Lanes>::ops;
const NewtonOps kAvx2NewtonOps = NewtonKernelImpl<Lanes>::ops;

}  // namespace maxent::detail

#if defined(__clang__)
#pragma clang attribute pop
#endif
