#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"
#include "maxent/itscale.h"
#include "maxent/newton_kernel.h"

namespace maxent {

/// The tolerance of the face search.
namespace face {
/// Every length is measured in trait units divided by the trait's range
/// over the support, so that each trait runs over an interval of length 1.
///
/// A species within this distance of the affine hull of the species found
/// on the face lies on it, and the species not found on it are off it when
/// no combination of the support's trait vectors that reproduces the target
/// gives them together a weight above it. It is 8 times 2^-24, the largest
/// rounding of a float relative to the trait's range when the trait's
/// lowest value is 0 (as for the shifted traits), and stays below 1e-6.
///
/// Measured on the unit square (tests/maxent/face_test.cpp holds such
/// sites): a species present alone that is moved into the square from an
/// edge stays on the edge while it is moved by up to 2.4e-7 (at the edge's
/// middle) to 4.5e-7 (near an end), and up to 7.2e-7 with the edge's ends
/// present too; moved by 1e-6 it lies inside in every case. A species off
/// the face at a height h above it takes a weight of the target's depth / h:
/// with a species at h = 0.01 above the edge, a target 5e-9 inside the
/// square already lies inside.
inline constexpr double kTolerance = 0x1p-21;
}  // namespace face

/// Which species lie on the smallest face of the convex hull of the
/// support's trait vectors that holds every present species: the face that
/// holds the target t (a combination of the present species with positive
/// weights) in its relative interior. When the face is proper, the
/// maximum-entropy fit to t gives probability 0 to every species off it.
struct FaceResult {
  bool proper = false;         ///< the face is a proper face: the present species lie on the edge
  std::int32_t species = 0;    ///< species on the face
  std::int32_t dimension = 0;  ///< dimension of the face's affine hull (0: a vertex)
};

/// What the last search did, beyond its FaceResult: for tests and
/// benchmarks.
struct FaceTrace {
  std::int32_t support_dimension = 0;  ///< dimension of the support's affine hull
  std::int32_t programs = 0;           ///< linear programs solved, those ended early included
  std::int32_t pivots = 0;             ///< simplex pivots, those of the first basis included
  /// False when the simplex gave up (its pivot cap, a singular basis, a lost
  /// feasible point): then every species of the support is kept on the face,
  /// which is not proper.
  bool settled = true;
};

/// The face search, one per thread: its storage is allocated once, for the
/// largest problem, and a search allocates nothing and never throws.
///
/// The traits of the support are centred at the present species' centroid t
/// and divided by their ranges over the support (a trait constant over the
/// support gives no constraint and is left out). The support's affine hull
/// is then taken in orthonormal directions by Gram-Schmidt on the species,
/// each time on the one farthest from the span so far, until every species
/// lies within face::kTolerance of it: a direction in which the species
/// differ by rounding alone (a trait that sums others, say) gives no
/// constraint. The present species' directions come first.
///
/// The species on the face start as the present ones. Every species within
/// the tolerance of their affine hull is on the face too, as a face is the
/// hull's intersection with its own affine hull. The others, U, are decided
/// by linear programs over the weights y >= 0 of the support with
/// sum_j y_j (x_j - t) = 0 and sum_j y_j = 1, each maximising the weight of
/// U: a basis that weights a species of U above the tolerance ends the
/// program early, and every species of U so weighted joins the face; at an
/// optimum at or below the tolerance, U is off the face; at an optimum above
/// it with no species alone above it, the heaviest joins. After each program
/// the face's affine hull is taken anew (Gram-Schmidt on its species,
/// farthest first, so that two close species do not tilt it), and the next
/// program starts from the last basis. The first basis comes from the
/// centroid, the present species entering one by one; the simplex method is
/// dense, the largest reduced cost entering, with a lexicographic ratio test
/// and fixed tie breaks. Double precision throughout and a fixed order of
/// every sum, so the result is the same on every x86-64 machine and at any
/// thread count.
class FaceFinder {
 public:
  /// Storage for up to `states` species and `constraints` traits; its
  /// loops over the species run in `kernel` (the same bits in each), which
  /// the processor must support.
  FaceFinder(std::int32_t states, std::int32_t constraints, Kernel kernel = best_kernel());

  /// table: S by n, table(j, i) the trait i of species j; support[j]: the
  /// prior of species j is positive; present[j]: its abundance at the site
  /// is positive (a present species must be in the support). Writes
  /// on_face[j] for j < S: 1 for a species on the smallest face, 0
  /// otherwise (0 off the support). Without a present species on the
  /// support, no species is on the face and the result is {false, 0, 0}.
  FaceResult find(MatrixView<const float> table, std::span<const std::uint8_t> support,
                  std::span<const std::uint8_t> present, std::span<std::uint8_t> on_face);

  /// Whether a site's present states lie on a proper face: the search on
  /// the support of the states of positive, finite prior and the states of
  /// positive abundance `ra`, writing `on_face` as find() does. False, with
  /// nothing searched, where an abundance is negative, none is positive or
  /// a present state lies off the support (no face holds such constraint
  /// values).
  bool on_edge(MatrixView<const float> table, std::span<const double> prior,
               std::span<const float> ra, std::span<std::uint8_t> on_face);

  /// The last search's trace.
  const FaceTrace& trace() const { return trace_; }

 private:
  // The next three work on the first `cols` columns of residual_, one
  // species a column, one coordinate a row of stride_.
  /// norm_[k]: the squared length of column k's first `dims`
  /// coordinates, for every column.
  void squared_norms(std::int32_t dims, std::int32_t cols);
  /// Projects unit direction q (of `dims` coordinates) out of every column;
  /// product_[k] receives the component removed from column k, norm_[k] the
  /// squared length of what is left.
  void project_out(const double* q, std::int32_t dims, std::int32_t cols);
  /// Gram-Schmidt on the columns, each time on the one farthest from the
  /// span so far (the lowest on a tie), until every column lies within the
  /// tolerance of the span: directions `first` on go to direction_. With
  /// `present_only`, the columns are the LP columns and only those of the
  /// species on the face are pivoted on (all are projected). Returns the
  /// directions in all; the
  /// coefficients of each column's projections go to `coefficients`, if
  /// given, a row of stride_ per direction.
  std::int32_t span(std::int32_t dims, std::int32_t cols, std::int32_t first, double* coefficients,
                    bool present_only);
  /// The coordinates of the species of the given status in the first
  /// columns of residual_, listed in members_; returns their count.
  std::int32_t gather(std::uint8_t which);
  /// The affine hull of the species on the face, anew from their
  /// coordinates: dim_ and its directions (in the coordinates) in
  /// direction_.
  void face_span();
  /// Moves every open species within the tolerance of the face's affine
  /// hull onto the face; returns the open species left.
  std::int32_t sweep();
  /// One simplex pivot on row r, column e, the reduced costs included.
  void pivot(std::int32_t r, std::int32_t e);
  /// How a program ended.
  enum class Outcome : std::uint8_t {
    optimum,   ///< at an optimum
    weighted,  ///< at a basis weighting an open species above the tolerance
    failed,    ///< the simplex gave up
  };
  /// Pivots towards an optimum of the current reduced costs.
  Outcome optimise();
  /// Whether row i comes before row l in the lexicographic ratio test of
  /// entering column e.
  bool lexically_before(std::int32_t i, std::int32_t l, std::int32_t e) const;
  /// A feasible basis of the weights, from the present species' centroid;
  /// false when rounding spoils it.
  bool first_basis(std::span<const std::uint8_t> present, std::int32_t count);
  /// The reduced costs of the weight of U, with the tableau rebuilt from the
  /// data for the current basis when `reinvert` is set; false on a singular
  /// basis or a lost feasible point.
  bool restart(bool reinvert);

  const detail::NewtonOps* ops_;
  std::int32_t states_;
  std::int32_t stride_;  ///< states_ rounded up to a cache line of doubles
  std::int32_t constraints_;
  FaceTrace trace_;
  // The problem of one search.
  std::int32_t m_ = 0;     ///< species of the support, the LP columns
  std::int32_t k_ = 0;     ///< directions of the support's affine hull
  std::int32_t dim_ = 0;   ///< directions of the face's affine hull
  bool leading_ = false;   ///< they are the first dim_ coordinates, not direction_
  std::int32_t rows_ = 0;  ///< k_ + 1 constraint rows
  std::int32_t width_ = 0;
  std::int32_t fresh_ = 0;  ///< pivots done when the tableau was last built from the data
  std::vector<std::int32_t> species_;  ///< LP column -> species
  std::vector<std::int32_t> traits_;   ///< the traits that vary over the support
  std::vector<double> centre_;         ///< t
  std::vector<double> range_;          ///< each trait's range over the support
  /// Coordinate a of LP column k at [a * stride_ + k], each row starting on
  /// a cache line: each species' coordinates in the support's hull, and
  /// what lies outside the current span.
  detail::LineVector<double> coordinates_, residual_;
  std::vector<double> product_;         ///< per column: products
  std::vector<double> norm_;            ///< per column: squared norms
  std::vector<std::int32_t> members_;   ///< the LP columns gathered into residual_
  std::vector<double> direction_;       ///< an orthonormal basis of the current span
  std::vector<std::uint8_t> status_;    ///< per LP column: open, on the face, chosen
  std::vector<double> tableau_;         ///< rows_ x width_: weights, artificials, right side
  std::vector<double> cost_;            ///< the reduced costs, by column
  std::vector<std::int32_t> basic_;     ///< the basic column of each row
  std::vector<std::int32_t> columns_;   ///< restart's list of the basic columns
  std::vector<std::uint8_t> in_basis_;  ///< by column
  std::vector<std::uint8_t> live_;      ///< per row: 0 for a row found redundant
  std::vector<std::uint8_t> support_mask_, present_mask_;  ///< on_edge's masks
};

}  // namespace maxent
