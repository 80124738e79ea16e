#pragma once

// The body of every itscale kernel, included by one translation unit per
// instruction set after it has defined its lane types. Hot code: every
// change here needs a run of bench/maxent/itscale_bench and of the
// pass-by-pass comparison with the plain fit.
//
// A lane set Lanes supplies Vec (kWidth doubles) with the operations that
// textio::detmath::exp_core needs, and load, store, max, abs, any and
// no_lanes. Only functions of templates instantiated with those TU-local types
// are used here, so a TU built for a wider instruction set defines no symbol
// that another TU could bind to.

#include "maxent/itscale_kernel.h"
#include "textio/detmath.h"

namespace maxent::detail {

template <class Lanes>
struct KernelImpl {
  using Vec = typename Lanes::Vec;
  static constexpr int L = Lanes::kWidth;
  static constexpr int kMaxGroups = kPaddedConstraints / L;
  static constexpr int kBlockVectors = kStateBlock / L;
  static_assert(kPaddedConstraints % L == 0 && kStateBlock % L == 0 && kConstraintBlock % L == 0);

  // One state's terms of the G vectors of sums, which stay in registers.
  template <int G>
  static void add_row(Vec* acc, const double* row, Vec x) {
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) acc[g] = acc[g] + Lanes::load(row + g * L) * x;
  }

  template <int G>
  static void sums_for(const Tables& t, const double* x, double* sums) {
    Vec acc[G > 0 ? G : 1];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) acc[g] = Vec(0.0);
    for (int j = 0; j < t.S; ++j) add_row<G>(acc, t.by_state + j * t.row_stride, Vec(x[j]));
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) Lanes::store(sums + g * L, acc[g]);
  }

  template <int G>
  static double renormalise_for(const Tables& t, const double* w, double total, double* p,
                                double* denom) {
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
    };
    int j0 = 0;
    for (; j0 + L <= t.S; j0 += L) {
      renormalise_block(j0);
#pragma GCC unroll 4
      for (int l = 0; l < L; ++l) {
        add_row<G>(acc, t.by_state + (j0 + l) * t.row_stride, Vec(p[j0 + l]));
      }
    }
    if (j0 < t.S) {
      renormalise_block(j0);
      for (int j = j0; j < t.S; ++j) add_row<G>(acc, t.by_state + j * t.row_stride, Vec(p[j]));
      // Padding states keep probability 0, so that they never enter a sum.
      for (int j = t.S; j < j0 + L; ++j) p[j] = 0.0;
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

  static double weights(const Tables& t, const double* step, const double* p, double* w,
                        bool* overflow) {
    constexpr int U = kBlockVectors;
    auto over = Lanes::no_lanes();
    double total = 0.0;
    for (int j0 = 0; j0 < t.S; j0 += kStateBlock) {
      Vec e[U];
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) e[u] = Vec(0.0);
      const double* column = t.by_constraint + j0;
      for (int i = 0; i < t.n; ++i, column += t.column_stride) {
        const Vec s(step[i]);
#pragma GCC unroll 16
        for (int u = 0; u < U; ++u) e[u] = e[u] + Lanes::load(column + u * L) * s;
      }
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) {
        over = over | (e[u] > textio::kExpLimit);
        Lanes::store(w + j0 + u * L,
                     textio::detmath::exp_core(e[u]) * Lanes::load(p + j0 + u * L));
      }
      // The total runs over the states in order, padding excluded.
      const int end = j0 + kStateBlock < t.S ? j0 + kStateBlock : t.S;
      for (int j = j0; j < end; ++j) total = total + w[j];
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

  static constexpr KernelOps ops{&weighted_sums, &weights, &renormalise};
};

}  // namespace maxent::detail
