#include "maxent/face.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

namespace maxent {
namespace {

// The states of an LP column (a species of the support).
constexpr std::uint8_t kOpen = 0;    // in U: not known to be on the face
constexpr std::uint8_t kOn = 1;      // on the face
constexpr std::uint8_t kChosen = 2;  // weighted above the tolerance: joins the face

// The coordinates of the species lie within sqrt(30) of 0 and the sum row
// holds 1s, so the tableau's entries are of the order of 1 unless a basis is
// nearly singular. Entries at or below this are never pivoted on: a pivot of
// 1e-9 magnifies the rounding of a row (1e-16) to 1e-7, still below the
// face tolerance.
constexpr double kPivot = 1e-9;
// A column enters the basis only when its reduced cost exceeds this: the
// optimum found then lies within about this of the true one, far below the
// face tolerance, and rounding (1e-16 of the costs) never makes a column
// enter.
constexpr double kReducedCost = 1e-9;
// Basic values at or below this count as 0 in the ratio test, so that the
// rows of a degenerate vertex tie exactly and the lexicographic rule breaks
// the tie.
constexpr double kZero = 1e-14;
// The artificial variables may hold at most this in all once the first
// basis is built: the centroid reproduces the target to within rounding.
constexpr double kFeasible = 1e-9;
// Pivots of one linear program, at most, per column of its tableau. The
// lexicographic rule cannot cycle in exact arithmetic, but a program that
// rounding keeps from ending must end.
constexpr std::int32_t kPivotsPerColumn = 50;

std::size_t size(std::int32_t n) { return static_cast<std::size_t>(n); }

// The tableau of the constraints. Rows 0 to k - 1 (k = rows - 1): the
// coordinates u_j of each species in the support's affine hull through t, so
// that sum_j y_j x_j = t reads sum_j y_j u_j = 0; row k: the weights' sum, 1.
// The weights' columns, an artificial column per row, then the right side.
void fill_tableau(double* tableau, std::int32_t rows, std::int32_t width, std::int32_t m,
                  const double* coordinates, std::size_t stride) {
  const std::int32_t k = rows - 1;
  for (std::int32_t r = 0; r < rows; ++r) {
    double* const row = tableau + size(r) * size(width);
    const double* const u = coordinates + size(r) * stride;
    for (std::int32_t c = 0; c < m; ++c) row[c] = r < k ? u[c] : 1.0;
    for (std::int32_t a = 0; a < rows; ++a) row[m + a] = a == r ? 1.0 : 0.0;
    row[width - 1] = r < k ? 0.0 : 1.0;
  }
}

}  // namespace

FaceFinder::FaceFinder(std::int32_t states, std::int32_t constraints, Kernel kernel)
    : ops_(kernel == Kernel::avx2 ? &detail::kAvx2NewtonOps : &detail::kBaselineNewtonOps),
      states_(states),
      stride_(
          detail::round_up(states, static_cast<std::int32_t>(detail::kLineBytes / sizeof(double)))),
      constraints_(constraints),
      species_(size(states)),
      traits_(size(constraints)),
      centre_(size(constraints)),
      range_(size(constraints)),
      coordinates_(size(stride_) * size(constraints)),
      residual_(size(stride_) * size(constraints)),
      product_(size(states)),
      norm_(size(states)),
      members_(size(states)),
      direction_(size(constraints) * size(constraints)),
      status_(size(states)),
      tableau_((size(constraints) + 1) * (size(states) + size(constraints) + 2)),
      cost_(size(states) + size(constraints) + 2),
      basic_(size(constraints) + 1),
      columns_(size(constraints) + 1),
      in_basis_(size(states) + size(constraints) + 1),
      live_(size(constraints) + 1),
      support_mask_(size(states)),
      present_mask_(size(states)) {
  assert(kernel_supported(kernel));
  assert(states_ >= 0 && constraints_ >= 0);
}

void FaceFinder::squared_norms(std::int32_t dims, std::int32_t cols) {
  ops_->squared_norms(residual_.data(), stride_, cols, dims, norm_.data());
}

void FaceFinder::project_out(const double* q, std::int32_t dims, std::int32_t cols) {
  // r_k -= (q . r_k) q for every column k, the products first.
  ops_->project_out(residual_.data(), stride_, cols, dims, q, product_.data(), norm_.data());
}

std::int32_t FaceFinder::span(std::int32_t dims, std::int32_t cols, std::int32_t first,
                              double* coefficients, bool present_only) {
  const std::size_t stride = size(stride_);
  const double tolerance2 = face::kTolerance * face::kTolerance;
  std::int32_t count = first;
  if (count < dims) squared_norms(dims, cols);
  while (count < dims) {
    std::int32_t far = -1;
    double largest = tolerance2;
    for (std::int32_t k = 0; k < cols; ++k) {
      if (present_only && status_[size(k)] != kOn) continue;
      if (norm_[size(k)] > largest) {
        largest = norm_[size(k)];
        far = k;
      }
    }
    if (far < 0) break;
    double* const q = direction_.data() + size(count) * size(constraints_);
    const double norm = std::sqrt(largest);
    for (std::int32_t a = 0; a < dims; ++a) q[a] = residual_[size(a) * stride + size(far)] / norm;
    project_out(q, dims, cols);
    if (coefficients != nullptr) {
      std::copy(product_.begin(), product_.begin() + cols, coefficients + size(count) * stride);
    }
    ++count;
  }
  return count;
}

std::int32_t FaceFinder::gather(std::uint8_t which) {
  std::int32_t count = 0;
  for (std::int32_t k = 0; k < m_; ++k) {
    if (status_[size(k)] == which) members_[size(count++)] = k;
  }
  const std::size_t stride = size(stride_);
  for (std::int32_t a = 0; a < k_; ++a) {
    const double* const u = coordinates_.data() + size(a) * stride;
    double* const r = residual_.data() + size(a) * stride;
    for (std::int32_t b = 0; b < count; ++b) r[b] = u[members_[size(b)]];
  }
  return count;
}

void FaceFinder::face_span() {
  dim_ = span(k_, gather(kOn), 0, nullptr, false);
  leading_ = false;
}

std::int32_t FaceFinder::sweep() {
  if (dim_ == k_) {
    // The face spans the support's hull: every species lies on it.
    for (std::int32_t k = 0; k < m_; ++k) status_[size(k)] = kOn;
    return 0;
  }
  const std::int32_t count = gather(kOpen);
  if (leading_) {
    // The face's directions are the first dim_ coordinates: a residual is
    // what the species has in the others.
    ops_->squared_norms(residual_.data() + size(dim_) * size(stride_), stride_, count, k_ - dim_,
                        norm_.data());
  } else {
    for (std::int32_t d = 0; d < dim_; ++d) {
      project_out(direction_.data() + size(d) * size(constraints_), k_, count);
    }
    if (dim_ == 0) squared_norms(k_, count);
  }
  std::int32_t open = 0;
  for (std::int32_t b = 0; b < count; ++b) {
    if (norm_[size(b)] > face::kTolerance * face::kTolerance) {
      ++open;
    } else {
      status_[size(members_[size(b)])] = kOn;
    }
  }
  return open;
}

void FaceFinder::pivot(std::int32_t r, std::int32_t e) {
  const std::size_t w = size(width_);
  double* const pivot_row = tableau_.data() + size(r) * w;
  const double p = pivot_row[e];
  for (std::size_t c = 0; c < w; ++c) pivot_row[c] = pivot_row[c] / p;
  pivot_row[e] = 1.0;
  for (std::int32_t i = 0; i < rows_; ++i) {
    if (i == r) continue;
    double* const row = tableau_.data() + size(i) * w;
    const double f = row[e];
    if (f == 0.0) continue;
    for (std::size_t c = 0; c < w; ++c) row[c] = row[c] - f * pivot_row[c];
    row[e] = 0.0;
  }
  const double f = cost_[size(e)];
  if (f != 0.0) {
    for (std::size_t c = 0; c < w; ++c) cost_[c] = cost_[c] - f * pivot_row[c];
    cost_[size(e)] = 0.0;
  }
  in_basis_[size(basic_[size(r)])] = 0;
  in_basis_[size(e)] = 1;
  basic_[size(r)] = e;
  ++trace_.pivots;
}

FaceFinder::Outcome FaceFinder::optimise() {
  // The column of the largest reduced cost enters (the lowest on a tie).
  // The row of the least ratio leaves; ties, which the degenerate vertices
  // of these programs make common, go to the lexicographically least row
  // of [B^-1] / pivot (the artificial columns hold B^-1), which keeps the
  // simplex from cycling, and then to the lowest basic column. The program
  // stops early at the first basis that weights an open species above the
  // tolerance: that species is on the face, whatever the optimum.
  const std::size_t w = size(width_);
  const std::size_t rhs = w - 1;
  const std::int32_t cap = kPivotsPerColumn * width_;
  for (std::int32_t done = 0;; ++done) {
    for (std::int32_t i = 0; i < rows_; ++i) {
      const std::int32_t b = basic_[size(i)];
      if (live_[size(i)] && status_[size(b)] == kOpen &&
          tableau_[size(i) * w + rhs] > face::kTolerance) {
        return Outcome::weighted;
      }
    }
    std::int32_t e = -1;
    double top = kReducedCost;
    for (std::int32_t c = 0; c < m_; ++c) {
      if (!in_basis_[size(c)] && cost_[size(c)] > top) {
        top = cost_[size(c)];
        e = c;
      }
    }
    if (e < 0) return Outcome::optimum;
    if (done == cap) return Outcome::failed;
    std::int32_t leave = -1;
    double least = 0.0;
    for (std::int32_t i = 0; i < rows_; ++i) {
      if (!live_[size(i)]) continue;
      const double* const row = tableau_.data() + size(i) * w;
      const double a = row[e];
      if (!(a > kPivot)) continue;
      const double ratio = (row[rhs] > kZero ? row[rhs] : 0.0) / a;
      if (leave < 0 || ratio < least) {
        leave = i;
        least = ratio;
      } else if (ratio == least && lexically_before(i, leave, e)) {
        leave = i;
      }
    }
    // No row limits the entering column: the weights would be unbounded,
    // which their sum of 1 forbids, so rounding has spoilt the tableau.
    if (leave < 0) return Outcome::failed;
    pivot(leave, e);
  }
}

bool FaceFinder::lexically_before(std::int32_t i, std::int32_t l, std::int32_t e) const {
  const std::size_t w = size(width_);
  const double* const mine = tableau_.data() + size(i) * w;
  const double* const theirs = tableau_.data() + size(l) * w;
  for (std::int32_t c = m_; c < m_ + rows_; ++c) {
    const double a = mine[c] / mine[e];
    const double b = theirs[c] / theirs[e];
    if (a != b) return a < b;
  }
  return basic_[size(i)] < basic_[size(l)];
}

bool FaceFinder::first_basis(std::span<const std::uint8_t> present, std::int32_t count) {
  // The centroid is a feasible point: weight 1 / count on each present
  // species. From the basis of the artificials, every present species is
  // held at its weight outside the basis, so the basic values (the right
  // side) start at b minus the present species' columns times their
  // weights, which is 0. Each in turn then has its weight lowered towards 0,
  // the basic values moving along its column, until the weight reaches 0 or
  // a basic value does (an artificial may not move at all): in the second
  // case the species enters the basis at its remaining weight in that row.
  fill_tableau(tableau_.data(), rows_, width_, m_, coordinates_.data(), size(stride_));
  const std::size_t w = size(width_);
  const std::size_t rhs = w - 1;
  for (std::int32_t c = 0; c < m_; ++c) in_basis_[size(c)] = 0;
  for (std::int32_t r = 0; r < rows_; ++r) {
    basic_[size(r)] = m_ + r;
    in_basis_[size(m_ + r)] = 1;
    live_[size(r)] = 1;
    tableau_[size(r) * w + rhs] = 0.0;
  }
  for (std::size_t c = 0; c < w; ++c) cost_[c] = 0.0;
  const double weight = 1.0 / static_cast<double>(count);
  for (std::int32_t s = 0; s < m_; ++s) {
    if (!present[size(species_[size(s)])]) continue;
    // The row that stops the fall first (the largest entry on a tie, then
    // the lowest row), and how far the weight falls until it does.
    std::int32_t stop = -1;
    double fall = 0.0;
    double entry = 0.0;
    for (std::int32_t i = 0; i < rows_; ++i) {
      const double* const row = tableau_.data() + size(i) * w;
      const double a = row[s];
      double limit;
      if (basic_[size(i)] >= m_) {
        if (!(std::fabs(a) > kPivot)) continue;
        limit = 0.0;
      } else {
        if (!(a < -kPivot)) continue;
        limit = (row[rhs] > 0.0 ? row[rhs] : 0.0) / -a;
      }
      if (stop < 0 || limit < fall || (limit == fall && std::fabs(a) > entry)) {
        stop = i;
        fall = limit;
        entry = std::fabs(a);
      }
    }
    const bool enters = stop >= 0 && fall < weight;
    // The whole weight moves onto the basic values. When the species enters,
    // the pivot leaves it at its remaining weight in the row of the stop,
    // and the other basic values where the fall stopped.
    for (std::int32_t i = 0; i < rows_; ++i) {
      double* const row = tableau_.data() + size(i) * w;
      row[rhs] = row[rhs] + weight * row[s];
    }
    if (enters) pivot(stop, s);
  }
  double total = 0.0;
  for (std::int32_t r = 0; r < rows_; ++r) {
    if (basic_[size(r)] >= m_) total = total + std::fabs(tableau_[size(r) * w + rhs]);
  }
  if (!(total <= kFeasible)) return false;
  // An artificial left in the basis (at 0) leaves by a pivot on the largest
  // entry of its row (the lowest column on a tie); a row with no entry to
  // pivot on is a combination of the others, and is dropped.
  for (std::int32_t r = 0; r < rows_; ++r) {
    if (basic_[size(r)] < m_) continue;
    double* const row = tableau_.data() + size(r) * w;
    std::int32_t e = -1;
    double largest = kPivot;
    for (std::int32_t c = 0; c < m_; ++c) {
      if (!in_basis_[size(c)] && std::fabs(row[c]) > largest) {
        largest = std::fabs(row[c]);
        e = c;
      }
    }
    if (e < 0) {
      live_[size(r)] = 0;
    } else {
      row[rhs] = 0.0;
      pivot(r, e);
    }
  }
  return true;
}

bool FaceFinder::restart(bool reinvert) {
  const std::size_t w = size(width_);
  const std::size_t rhs = w - 1;
  for (std::size_t c = 0; c < w; ++c) cost_[c] = 0.0;
  if (reinvert) {
    // The basic columns of the live rows, in the order of the rows.
    std::int32_t count = 0;
    for (std::int32_t r = 0; r < rows_; ++r) {
      if (live_[size(r)] && basic_[size(r)] < m_) columns_[size(count++)] = basic_[size(r)];
    }
    fill_tableau(tableau_.data(), rows_, width_, m_, coordinates_.data(), size(stride_));
    for (std::int32_t c = 0; c < m_; ++c) in_basis_[size(c)] = 0;
    for (std::int32_t r = 0; r < rows_; ++r) {
      basic_[size(r)] = m_ + r;
      in_basis_[size(m_ + r)] = 1;
    }
    // Gauss-Jordan elimination of the basic columns, each on the row of its
    // largest entry among the rows not yet taken (the lowest on a tie).
    for (std::int32_t b = 0; b < count; ++b) {
      const std::int32_t c = columns_[size(b)];
      std::int32_t r = -1;
      double largest = kPivot;
      for (std::int32_t i = 0; i < rows_; ++i) {
        const double a = std::fabs(tableau_[size(i) * w + size(c)]);
        if (basic_[size(i)] >= m_ && a > largest) {
          largest = a;
          r = i;
        }
      }
      if (r < 0) return false;
      pivot(r, c);
    }
    for (std::int32_t r = 0; r < rows_; ++r) live_[size(r)] = basic_[size(r)] < m_ ? 1 : 0;
  }
  for (std::int32_t r = 0; r < rows_; ++r) {
    double& b = tableau_[size(r) * w + rhs];
    if (!live_[size(r)] && std::fabs(b) > kFeasible) return false;
    if (b < -kFeasible) return false;
    if (b < 0.0) b = 0.0;
  }
  // Each program maximises the weight of the open species: reduced costs
  // c_j - sum over the rows of c(basic) times the row's entry.
  for (std::int32_t c = 0; c < m_; ++c) cost_[size(c)] = status_[size(c)] == kOpen ? 1.0 : 0.0;
  for (std::int32_t r = 0; r < rows_; ++r) {
    const std::int32_t b = basic_[size(r)];
    if (!live_[size(r)] || status_[size(b)] != kOpen) continue;
    const double* const row = tableau_.data() + size(r) * w;
    for (std::int32_t c = 0; c < m_; ++c) cost_[size(c)] = cost_[size(c)] - row[c];
  }
  return true;
}

bool FaceFinder::on_edge(MatrixView<const float> table, std::span<const double> prior,
                         std::span<const float> ra, std::span<std::uint8_t> on_face) {
  const auto S = static_cast<std::size_t>(table.rows);
  const std::span<std::uint8_t> support(support_mask_.data(), S);
  const std::span<std::uint8_t> present(present_mask_.data(), S);
  bool any = false;
  for (std::size_t j = 0; j < S; ++j) {
    support[j] = prior[j] > 0.0 && prior[j] <= std::numeric_limits<double>::max() ? 1 : 0;
    present[j] = ra[j] > 0.0F ? 1 : 0;
    if (ra[j] < 0.0F || (present[j] != 0 && support[j] == 0)) return false;
    any = any || present[j] != 0;
  }
  return any && find(table, support, present, on_face).proper;
}

FaceResult FaceFinder::find(MatrixView<const float> table, std::span<const std::uint8_t> support,
                            std::span<const std::uint8_t> present,
                            std::span<std::uint8_t> on_face) {
  trace_ = {};
  const std::int32_t S = table.rows;
  const std::int32_t n = table.cols;
  assert(S >= 0 && S <= states_ && n >= 0 && n <= constraints_);
  assert(support.size() >= size(S) && present.size() >= size(S) && on_face.size() >= size(S));
  // The support and the present species on it.
  m_ = 0;
  k_ = 0;
  dim_ = 0;
  std::int32_t count = 0;
  for (std::int32_t j = 0; j < S; ++j) {
    on_face[size(j)] = 0;
    if (!support[size(j)]) continue;
    species_[size(m_++)] = j;
    if (present[size(j)]) ++count;
  }
  if (count == 0) return {};

  // The present species' centroid t and the range of each trait over the
  // support; the traits constant over the support are left out.
  std::int32_t active = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const float* const column = table.column(i);
    double sum = 0.0;
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::int32_t k = 0; k < m_; ++k) {
      const std::int32_t j = species_[size(k)];
      const double v = static_cast<double>(column[j]);
      if (v < low) low = v;
      if (v > high) high = v;
      if (present[size(j)]) sum = sum + v;
    }
    if (!(high > low)) continue;
    traits_[size(active)] = i;
    centre_[size(active)] = sum / static_cast<double>(count);
    range_[size(active)] = high - low;
    ++active;
  }
  const std::size_t stride = size(stride_);
  for (std::int32_t a = 0; a < active; ++a) {
    const float* const column = table.column(traits_[size(a)]);
    double* const z = residual_.data() + size(a) * stride;
    const double centre = centre_[size(a)];
    const double range = range_[size(a)];
    for (std::int32_t k = 0; k < m_; ++k) {
      z[k] = (static_cast<double>(column[species_[size(k)]]) - centre) / range;
    }
  }

  // The support's affine hull through t, in orthonormal directions; each
  // species' coordinates in them are the coefficients of its projections.
  // The directions of the present species come first: they span the
  // face's affine hull as far as the present species show it, the first
  // dim_ coordinates.
  for (std::int32_t k = 0; k < m_; ++k) {
    status_[size(k)] = present[size(species_[size(k)])] ? kOn : kOpen;
  }
  dim_ = span(active, m_, 0, coordinates_.data(), true);
  k_ = span(active, m_, dim_, coordinates_.data(), false);
  trace_.support_dimension = k_;
  leading_ = true;
  std::int32_t open = sweep();

  rows_ = k_ + 1;
  width_ = m_ + rows_ + 1;
  const std::size_t w = size(width_);
  bool settled = open == 0 || first_basis(present, count);
  fresh_ = trace_.pivots;
  while (settled && open > 0) {
    // Each program starts from the last basis; the tableau is rebuilt from
    // the data once more pivots than rows have passed since it was last
    // built, so that their rounding does not pile up.
    const bool reinvert = trace_.pivots - fresh_ > rows_;
    if (!restart(reinvert)) {
      settled = false;
      break;
    }
    if (reinvert) fresh_ = trace_.pivots;
    // Every program but the last moves a species onto the face, so there
    // are at most m_ + 1 of them.
    const Outcome outcome = trace_.programs > m_ ? Outcome::failed : optimise();
    ++trace_.programs;
    if (outcome == Outcome::failed) {
      settled = false;
      break;
    }
    double total = 0.0;
    std::int32_t heaviest = -1;
    double most = 0.0;
    for (std::int32_t r = 0; r < rows_; ++r) {
      const std::int32_t b = basic_[size(r)];
      if (!live_[size(r)] || status_[size(b)] != kOpen) continue;
      const double y = tableau_[size(r) * w + w - 1];
      total = total + y;
      if (heaviest < 0 || y > most || (y == most && b < heaviest)) {
        heaviest = b;
        most = y;
      }
      if (y > face::kTolerance) status_[size(b)] = kChosen;
    }
    if (outcome == Outcome::optimum) {
      // At the optimum: U together weighs no more than the tolerance and is
      // off the face, or more, and if no species alone does, the heaviest
      // joins.
      if (!(total > face::kTolerance)) break;
      if (!(most > face::kTolerance)) status_[size(heaviest)] = kChosen;
    }
    for (std::int32_t k = 0; k < m_; ++k) {
      if (status_[size(k)] == kChosen) status_[size(k)] = kOn;
    }
    face_span();
    open = sweep();
  }
  if (!settled) {
    // The simplex gave up: no species is taken off the face.
    trace_.settled = false;
    for (std::int32_t k = 0; k < m_; ++k) status_[size(k)] = kOn;
    dim_ = k_;
  }

  FaceResult result;
  for (std::int32_t k = 0; k < m_; ++k) {
    if (status_[size(k)] != kOn) continue;
    on_face[size(species_[size(k)])] = 1;
    ++result.species;
  }
  result.proper = result.species < m_;
  result.dimension = dim_;
  return result;
}

}  // namespace maxent
