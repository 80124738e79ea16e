#pragma once

// The body of every itscale kernel, included by one translation unit per
// instruction set after it has defined its lane types. Hot code: every
// change here needs a run of bench/maxent/itscale_bench and of the
// pass-by-pass comparison with the plain fit.
//
// A lane set Lanes supplies Vec (kWidth doubles), Mask and Bits with the
// operations that detmath::exp_core and log_core need, and load,
// store, max, abs, broadcast, add_in_order, any and no_lanes. Only functions
// of templates instantiated with those TU-local types are used here, so a
// TU built for a wider instruction set defines no symbol that another TU
// could bind to.

#include <cstdint>
#include <utility>

#include "detmath/exp_log.h"
#include "maxent/itscale_kernel.h"

namespace maxent::detail {

// K independent vectors under one name, with the lane operations that
// exp_core uses: on it, exp_core interleaves K chains of dependent
// operations, which the processor then overlaps.
template <class Lanes, int K>
struct Interleaved {
  using Vec = typename Lanes::Vec;
  using Mask = typename Lanes::Mask;

  struct Masks {
    Mask part[K];
  };
  struct Bits {
    typename Lanes::Bits part[K];
    Bits() = default;
    Bits(std::uint64_t x) {
      for (auto& b : part) b = x;
    }
    template <class Op>
    friend Bits apply(Bits a, Bits b, Op op) {
      Bits r;
#pragma GCC unroll 8
      for (int k = 0; k < K; ++k) r.part[k] = op(a.part[k], b.part[k]);
      return r;
    }
    friend Bits operator+(Bits a, Bits b) {
      return apply(a, b, [](auto x, auto y) { return x + y; });
    }
    friend Bits operator-(Bits a, Bits b) {
      return apply(a, b, [](auto x, auto y) { return x - y; });
    }
    friend Bits operator<<(Bits a, int n) {
      return apply(a, a, [n](auto x, auto) { return x << n; });
    }
    friend Bits operator>>(Bits a, int n) {
      return apply(a, a, [n](auto x, auto) { return x >> n; });
    }
  };

  Vec part[K];
  Interleaved() = default;
  Interleaved(double x) {
    for (auto& v : part) v = Vec(x);
  }

  template <class Op>
  friend Interleaved apply(Interleaved a, Interleaved b, Op op) {
    Interleaved r;
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) r.part[k] = op(a.part[k], b.part[k]);
    return r;
  }
  template <class Op>
  friend Masks compare(Interleaved a, Interleaved b, Op op) {
    Masks r;
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) r.part[k] = op(a.part[k], b.part[k]);
    return r;
  }
  friend Interleaved operator+(Interleaved a, Interleaved b) {
    return apply(a, b, [](Vec x, Vec y) { return x + y; });
  }
  friend Interleaved operator-(Interleaved a, Interleaved b) {
    return apply(a, b, [](Vec x, Vec y) { return x - y; });
  }
  friend Interleaved operator*(Interleaved a, Interleaved b) {
    return apply(a, b, [](Vec x, Vec y) { return x * y; });
  }
  friend Masks operator>(Interleaved a, Interleaved b) {
    return compare(a, b, [](Vec x, Vec y) { return x > y; });
  }
  friend Masks operator<=(Interleaved a, Interleaved b) {
    return compare(a, b, [](Vec x, Vec y) { return x <= y; });
  }
  friend Interleaved select(Masks m, Interleaved a, Interleaved b) {
    Interleaved r;
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) r.part[k] = select(m.part[k], a.part[k], b.part[k]);
    return r;
  }
  friend Bits to_bits(Interleaved a) {
    Bits r;
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) r.part[k] = to_bits(a.part[k]);
    return r;
  }
  friend Interleaved from_bits(Bits a) {
    Interleaved r;
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) r.part[k] = from_bits(a.part[k]);
    return r;
  }
};

template <class Lanes>
struct KernelImpl {
  using Vec = typename Lanes::Vec;
  static constexpr int L = Lanes::kWidth;
  static constexpr int kMaxGroups = kPaddedConstraints / L;
  static constexpr int kBlockVectors = kStateBlock / L;
  // Vectors whose exponentials are interleaved: eight doubles measured best
  // for both SSE2 and AVX2. More run out of registers; fewer leave the
  // dependent chains of exp_core too short to hide.
  static constexpr int kExpChains = 8 / L;
  static_assert(kPaddedConstraints % L == 0 && kStateBlock % L == 0 && kConstraintBlock % L == 0);

  // One state's terms of the G vectors of sums, which stay in registers.
  template <int G>
  static void add_row(Vec* acc, const double* row, Vec x) {
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) acc[g] = acc[g] + Lanes::load(row + g * L) * x;
  }

  // The rows of L neighbouring states, each weighted by its lane of x. A
  // row holds G vectors; the stride is a constant, which keeps the row
  // addresses out of memory.
  template <int G, int... l>
  static void add_rows(Vec* acc, const double* rows, Vec x, std::integer_sequence<int, l...>) {
    (add_row<G>(acc, rows + l * G * L, Lanes::template broadcast<l>(x)), ...);
  }

  template <int G>
  static void sums_for(const Tables& t, const double* x, double* sums) {
    const double* const by_state = t.by_state;
    const int S = t.S;
    Vec acc[G > 0 ? G : 1];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) acc[g] = Vec(0.0);
    for (int j = 0; j < S; ++j) add_row<G>(acc, by_state + j * G * L, Vec(x[j]));
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) Lanes::store(sums + g * L, acc[g]);
  }

  template <int G>
  static double renormalise_for(const Tables& t, const double* w, double total, double* p,
                                double* denom) {
    // Locals: the vector stores may alias anything, so fields read through
    // the reference would be reloaded after every one.
    const double* const by_state = t.by_state;
    const int S = t.S;
    Vec acc[G > 0 ? G : 1];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) acc[g] = Vec(0.0);
    const Vec divisor(total);
    Vec largest(0.0);
    // The division stays a division: a product with 1/total rounds differently.
    auto renormalise_block = [&](int j0) {
      Vec next = Lanes::load(w + j0) / divisor;
      largest = Lanes::max(Lanes::abs(next - Lanes::load(p + j0)), largest);
      Lanes::store(p + j0, next);
      return next;
    };
    int j0 = 0;
    for (; j0 + L <= S; j0 += L) {
      const Vec next = renormalise_block(j0);
      add_rows<G>(acc, by_state + j0 * G * L, next, std::make_integer_sequence<int, L>());
    }
    if (j0 < S) {
      renormalise_block(j0);
      for (int j = j0; j < S; ++j) add_row<G>(acc, by_state + j * G * L, Vec(p[j]));
      // Padding states keep probability 0, so that they never enter a sum.
      for (int j = S; j < j0 + L; ++j) p[j] = 0.0;
    }
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) Lanes::store(denom + g * L, acc[g]);

    double lanes[L];
    Lanes::store(lanes, largest);
    double result = 0.0;
    for (int l = 0; l < L; ++l) {
      if (lanes[l] > result) result = lanes[l];
    }
    return result;
  }

  static void weighted_sums(const Tables& t, const double* x, double* sums) {
    dispatch<0>(t.row_stride / L, [&]<int G>() { sums_for<G>(t, x, sums); });
  }

  static double renormalise(const Tables& t, const double* w, double total, double* p,
                            double* denom) {
    double largest = 0.0;
    dispatch<0>(t.row_stride / L,
                [&]<int G>() { largest = renormalise_for<G>(t, w, total, p, denom); });
    return largest;
  }

  // Flattened, so that exp_core and the lane operations are inlined whole.
  [[gnu::flatten]] static double weights(const Tables& t, const double* step, const double* p,
                                         double* w, bool* overflow) {
    constexpr int U = kBlockVectors;
    const int S = t.S;
    const int n = t.n;
    const double* block = t.by_constraint;
    auto over = Lanes::no_lanes();
    double total = 0.0;
    for (int j0 = 0; j0 < S; j0 += kStateBlock, block += kStateBlock * n) {
      Vec e[U];
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) e[u] = Vec(0.0);
      for (int i = 0; i < n; ++i) {
        const Vec s(step[i]);
#pragma GCC unroll 16
        for (int u = 0; u < U; ++u) e[u] = e[u] + Lanes::load(block + i * kStateBlock + u * L) * s;
      }
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) over = over | (e[u] > detmath::kExpLimit);
      Vec weight[U];
#pragma GCC unroll 16
      for (int u0 = 0; u0 < U; u0 += kExpChains) {
        Interleaved<Lanes, kExpChains> exponents;
#pragma GCC unroll 16
        for (int k = 0; k < kExpChains; ++k) exponents.part[k] = e[u0 + k];
        const Interleaved<Lanes, kExpChains> factors = detmath::exp_core(exponents);
#pragma GCC unroll 16
        for (int k = 0; k < kExpChains; ++k) {
          weight[u0 + k] = factors.part[k] * Lanes::load(p + j0 + (u0 + k) * L);
          Lanes::store(w + j0 + (u0 + k) * L, weight[u0 + k]);
        }
      }
      // The total runs over the states in order, padding excluded.
      if (j0 + kStateBlock <= S) {
#pragma GCC unroll 16
        for (int u = 0; u < U; ++u) total = Lanes::add_in_order(total, weight[u]);
      } else {
        for (int j = j0; j < S; ++j) total = total + w[j];
      }
    }
    *overflow = Lanes::any(over);
    return total;
  }

  // Calls body.template operator()<groups>() with the number of vector groups
  // as a constant, so that the sums stay in registers.
  template <int G, class Body>
  static void dispatch(int groups, Body&& body) {
    if constexpr (G <= kMaxGroups) {
      if (groups == G) {
        body.template operator()<G>();
      } else {
        dispatch<G + 1>(groups, body);
      }
    }
  }

  // The logarithms of a pass, and of the entropy, are independent, so they
  // go by vectors too.
  [[gnu::flatten]] static void steps(const double* targets, const double* denom,
                                     const double* csums, std::int32_t n, double* step) {
    for (int i = 0; i < n; i += L) {
      const Vec ratio = Lanes::load(targets + i) / Lanes::load(denom + i);
      Lanes::store(step + i, detmath::log_core(ratio) / Lanes::load(csums + i));
    }
  }

  [[gnu::flatten]] static void entropy_terms(const double* p, std::int32_t S, double* terms) {
    for (int j = 0; j < S; j += L) {
      const Vec pj = Lanes::load(p + j);
      Lanes::store(terms + j, pj * detmath::log_core(pj));
    }
  }

  static constexpr KernelOps ops{&weighted_sums, &steps, &entropy_terms, &weights, &renormalise};
};

}  // namespace maxent::detail
