#pragma once

// The body of every exact-solver kernel, included after
// itscale_kernel_impl.h by the translation unit of each instruction set,
// with the same lane set. Hot code: every change here needs a run of
// bench/maxent/time_exact.sh, whose digests must stay the same.

#include <cstdint>
#include <limits>

#include "detmath/exp_log.h"
#include "maxent/newton_kernel.h"

namespace maxent::detail {

template <class Lanes>
struct NewtonKernelImpl {
  using Vec = typename Lanes::Vec;
  using Mask = typename Lanes::Mask;
  static constexpr int L = Lanes::kWidth;
  static constexpr int U = kStateBlock / L;
  // Rows of a Hessian tile, and its width in vectors: eight sums in
  // registers, with room for the row's vectors and a broadcast.
  static constexpr int kTileRows = 4;
  static constexpr int kTileVectors = 2;
  static_assert(kConstraintBlock % kTileRows == 0);

  static constexpr double kInf = std::numeric_limits<double>::infinity();

  // e^x - 1 without the cancellation of exp(x) - 1 for small x: below 2^-10
  // the Taylor series to x^7 (its remainder is under 3e-26 of the value),
  // above it the difference, whose rounding (2e-16) is then under 3e-13 of
  // it.
  static Vec exp_minus_one(Vec x) {
    Vec sum(1.0 / 5040.0);
    sum = sum * x + Vec(1.0 / 720.0);
    sum = sum * x + Vec(1.0 / 120.0);
    sum = sum * x + Vec(1.0 / 24.0);
    sum = sum * x + Vec(1.0 / 6.0);
    sum = sum * x + Vec(0.5);
    sum = sum * x + Vec(1.0);
    return select(Lanes::abs(x) < Vec(0x1p-10), sum * x, detmath::exp_core(x) - Vec(1.0));
  }

  [[gnu::flatten]] static double exponentials(const Tables& t, const double* lambda,
                                              const double* log_weight, const double* weight,
                                              double* p, double* v, double* top) {
    const int S = t.S;
    const int n = t.n;
    const double* block = t.by_constraint;
    Vec largest(-kInf);
    for (int j0 = 0; j0 < S; j0 += kStateBlock, block += kStateBlock * n) {
      Vec e[U];
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) e[u] = Vec(0.0);
      for (int i = 0; i < n; ++i) {
        const Vec l(lambda[i]);
#pragma GCC unroll 16
        for (int u = 0; u < U; ++u) e[u] = e[u] + Lanes::load(block + i * kStateBlock + u * L) * l;
      }
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) {
        const int j = j0 + u * L;
        const Vec x = Lanes::load(log_weight + j) + e[u];
        Lanes::store(v + j, x);
        largest = Lanes::max(select(Lanes::load(weight + j) > Vec(0.0), x, Vec(-kInf)), largest);
      }
    }
    double lanes[L];
    Lanes::store(lanes, largest);
    double high = -kInf;
    for (double x : lanes) high = x > high ? x : high;
    *top = high;
    // The shifted terms lie in (0, 1]; the total runs over the states in
    // order (the padding adds zeros).
    const Vec shift(high);
    double total = 0.0;
    for (int j0 = 0; j0 < S; j0 += kStateBlock) {
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) {
        const int j = j0 + u * L;
        const Vec term = select(Lanes::load(weight + j) > Vec(0.0),
                                detmath::exp_core(Lanes::load(v + j) - shift), Vec(0.0));
        Lanes::store(p + j, term);
        total = Lanes::add_in_order(total, term);
      }
    }
    return total;
  }

  static double normalise(std::int32_t S, const double* weight, double total, double log_total,
                          double* p, double* log_p) {
    const Vec divisor(total);
    const Vec log_divisor(log_total);
    Vec smallest(kInf);
    for (int j = 0; j < S; j += L) {
      const Mask support = Lanes::load(weight + j) > Vec(0.0);
      const Vec next = Lanes::load(p + j) / divisor;
      Lanes::store(p + j, next);
      Lanes::store(log_p + j, select(support, Lanes::load(log_p + j) - log_divisor, Vec(-kInf)));
      const Vec candidate = select(support, next, Vec(kInf));
      smallest = select(candidate < smallest, candidate, smallest);
    }
    double lanes[L];
    Lanes::store(lanes, smallest);
    double low = kInf;
    for (double x : lanes) low = x < low ? x : low;
    return low;
  }

  static void shifts(const Tables& t, const double* d, const double* targets, double* u_out) {
    const int S = t.S;
    const int n = t.n;
    const double* block = t.by_constraint;
    for (int j0 = 0; j0 < S; j0 += kStateBlock, block += kStateBlock * n) {
      Vec e[U];
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) e[u] = Vec(0.0);
      for (int i = 0; i < n; ++i) {
        const Vec s(d[i]);
        const Vec target(targets[i]);
#pragma GCC unroll 16
        for (int u = 0; u < U; ++u) {
          e[u] = e[u] + s * (Lanes::load(block + i * kStateBlock + u * L) - target);
        }
      }
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) Lanes::store(u_out + j0 + u * L, e[u]);
    }
  }

  [[gnu::flatten]] static double dual_change(std::int32_t S, const double* u, double length,
                                             const double* weight, const double* p,
                                             const double* log_p, double limit, bool* too_long) {
    const Vec scale(length);
    const Vec bound(limit);
    Mask over = Lanes::no_lanes();
    double change = 0.0;
    for (int j = 0; j < S; j += L) {
      const Vec x = scale * Lanes::load(u + j);
      const Vec pj = Lanes::load(p + j);
      const Vec log_pj = Lanes::load(log_p + j);
      const Mask support = Lanes::load(weight + j) > Vec(0.0);
      const Vec raised = log_pj + x;
      over = over | (support & (raised > bound));
      Vec term = pj * exp_minus_one(x);
      // A state whose probability is below the double range adds
      // e^(ln p + x) instead; such states are rare.
      const Mask tiny = support & (pj == Vec(0.0));
      if (Lanes::any(tiny)) term = select(tiny, detmath::exp_core(raised), term);
      change = Lanes::add_in_order(change, select(support, term, Vec(0.0)));
    }
    *too_long = Lanes::any(over);
    return change;
  }

  // One tile of the Hessian, rows i0 to i0 + R - 1 and G vectors of
  // columns from k0, over `count` centred states: each entry's sum goes on
  // from where the previous block left it.
  template <int R, int G>
  static void tile(const double* a, const double* x, int count, int stride, int i0, int k0,
                   double* h, bool first) {
    Vec acc[R][G];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) {
        acc[r][g] = first ? Vec(0.0) : Lanes::load(h + (i0 + r) * stride + k0 + g * L);
      }
    }
    for (int j = 0; j < count; ++j) {
      const double* row_a = a + j * stride + i0;
      const double* row_x = x + j * stride + k0;
      Vec xs[G];
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) xs[g] = Lanes::load(row_x + g * L);
#pragma GCC unroll 16
      for (int r = 0; r < R; ++r) {
        const Vec ar(row_a[r]);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) acc[r][g] = acc[r][g] + ar * xs[g];
      }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) Lanes::store(h + (i0 + r) * stride + k0 + g * L, acc[r][g]);
    }
  }

  // The tiles of R rows from i0 over their first `vectors` vectors of
  // columns: G vectors at a time, then one at a time.
  template <int R, int G>
  static void rows(const double* a, const double* x, int count, int stride, int i0, int vectors,
                   double* h, bool first) {
    int v = 0;
    for (; v + G <= vectors; v += G) tile<R, G>(a, x, count, stride, i0, v * L, h, first);
    for (; v < vectors; ++v) tile<R, 1>(a, x, count, stride, i0, v * L, h, first);
  }

  // The rank update of a block of centred states on every tile that holds
  // part of the lower triangle. The last rows, fewer than a tile's, go in
  // tiles of their own, wider, so that no padding row is summed.
  static void update(const double* a, const double* x, int count, int stride, int n, double* h,
                     bool first) {
    for (int i0 = 0; i0 < n; i0 += kTileRows) {
      const int left = n - i0;
      // The columns the rows need, in whole vectors.
      const int vectors = (i0 + (left < kTileRows ? left : kTileRows) + L - 1) / L;
      if (left >= kTileRows) {
        rows<kTileRows, kTileVectors>(a, x, count, stride, i0, vectors, h, first);
      } else if (left == 3) {
        rows<3, kTileVectors>(a, x, count, stride, i0, vectors, h, first);
      } else if (left == 2) {
        rows<2, 2 * kTileVectors>(a, x, count, stride, i0, vectors, h, first);
      } else {
        rows<1, 4 * kTileVectors>(a, x, count, stride, i0, vectors, h, first);
      }
    }
  }

  static void hessian(const Tables& t, const double* p, const double* mean, double* scratch,
                      double* h) {
    const int stride = t.row_stride;
    double* const x = scratch;
    double* const a = scratch + kHessianBlock * stride;
    // The states of positive probability, in order, centred (x) and
    // weighted (a = p x) a block at a time.
    int count = 0;
    bool first = true;
    for (int j = 0; j < t.S; ++j) {
      const double pj = p[j];
      if (pj == 0.0) continue;
      const double* row = t.by_state + j * stride;
      double* xj = x + count * stride;
      double* aj = a + count * stride;
      const Vec weight(pj);
      for (int i = 0; i < stride; i += L) {
        const Vec centred = Lanes::load(row + i) - Lanes::load(mean + i);
        Lanes::store(xj + i, centred);
        Lanes::store(aj + i, weight * centred);
      }
      if (++count == kHessianBlock) {
        update(a, x, count, stride, t.n, h, first);
        count = 0;
        first = false;
      }
    }
    if (count > 0 || first) update(a, x, count, stride, t.n, h, first);
  }

  [[gnu::flatten]] static void logarithms(std::int32_t S, const double* x, double* y) {
    for (int j = 0; j < S; j += L) Lanes::store(y + j, detmath::log_core(Lanes::load(x + j)));
  }

  // The face search's species go by blocks of kStateBlock: the sums over
  // the coordinates of a block stay in registers, and its residuals in
  // cache between the products and the update. The last, shorter block goes
  // one species at a time, by the same operations.
  static void squared_norms(const double* r, std::int64_t stride, std::int32_t m, std::int32_t dims,
                            double* sum) {
    int k0 = 0;
    for (; k0 + kStateBlock <= m; k0 += kStateBlock) {
      Vec acc[U];
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) acc[u] = Vec(0.0);
      for (int a = 0; a < dims; ++a) {
        const double* const ra = r + a * stride + k0;
#pragma GCC unroll 16
        for (int u = 0; u < U; ++u) {
          const Vec x = Lanes::load(ra + u * L);
          acc[u] = acc[u] + x * x;
        }
      }
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) Lanes::store(sum + k0 + u * L, acc[u]);
    }
    for (int k = k0; k < m; ++k) {
      double acc = 0.0;
      for (int a = 0; a < dims; ++a) acc = acc + r[a * stride + k] * r[a * stride + k];
      sum[k] = acc;
    }
  }

  // The squared norms of the residuals left are summed as they are
  // stored, while the block is in registers.
  static void project_out(double* r, std::int64_t stride, std::int32_t m, std::int32_t dims,
                          const double* q, double* c, double* sum) {
    int k0 = 0;
    for (; k0 + kStateBlock <= m; k0 += kStateBlock) {
      Vec acc[U];
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) acc[u] = Vec(0.0);
      for (int a = 0; a < dims; ++a) {
        const double* const ra = r + a * stride + k0;
        const Vec qa(q[a]);
#pragma GCC unroll 16
        for (int u = 0; u < U; ++u) acc[u] = acc[u] + qa * Lanes::load(ra + u * L);
      }
      Vec norm[U];
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) norm[u] = Vec(0.0);
      for (int a = 0; a < dims; ++a) {
        double* const ra = r + a * stride + k0;
        const Vec qa(q[a]);
#pragma GCC unroll 16
        for (int u = 0; u < U; ++u) {
          const Vec left = Lanes::load(ra + u * L) - acc[u] * qa;
          Lanes::store(ra + u * L, left);
          norm[u] = norm[u] + left * left;
        }
      }
#pragma GCC unroll 16
      for (int u = 0; u < U; ++u) {
        Lanes::store(c + k0 + u * L, acc[u]);
        Lanes::store(sum + k0 + u * L, norm[u]);
      }
    }
    for (int k = k0; k < m; ++k) {
      double acc = 0.0;
      for (int a = 0; a < dims; ++a) acc = acc + q[a] * r[a * stride + k];
      double norm = 0.0;
      for (int a = 0; a < dims; ++a) {
        const double left = r[a * stride + k] - acc * q[a];
        r[a * stride + k] = left;
        norm = norm + left * left;
      }
      c[k] = acc;
      sum[k] = norm;
    }
  }

  static constexpr NewtonOps ops{&exponentials, &normalise,  &shifts,        &dual_change,
                                 &hessian,      &logarithms, &squared_norms, &project_out};
};

}  // namespace maxent::detail
