#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/matrix.h"

namespace maxent {

/// The tolerances of the face search.
namespace face {
/// Every length is measured in trait units scaled by the trait's range over
/// the support, so that each trait column runs over an interval of length 1.
///
/// A point within this distance of an affine hull counts as lying in it, and
/// a species counts as off the face when no combination of the support
/// reproducing the target gives it (and the other species not yet found on
/// the face) a weight above it. It is 8 times 2^-24, the rounding of a float
/// to its neighbour relative to the trait's range when the column's lowest
/// value is 0 (as for the shifted traits): a present species moved into the
/// hull from a face by the rounding of its traits (by at most sqrt(30) 2^-24
/// over 30 traits) stays on the face; one moved in by 1e-6 of the range, or
/// a target that needs a weight of 1e-6 on a species off the face, does not.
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
  std::int32_t programs = 0;           ///< linear programs solved after the first feasible basis
  std::int32_t pivots = 0;             ///< simplex pivots, both phases
  /// False when the simplex gave up (pivot cap, a singular basis, a lost
  /// feasible point): then every species of the support is kept on the face
  /// and the face is not proper.
  bool settled = true;
};

/// The face search, one per thread: its storage is allocated once, for the
/// largest problem, and a search allocates nothing and never throws.
///
/// The traits of the support are centred at the present species' centroid t
/// and scaled by their ranges over the support (a trait constant over the
/// support gives no constraint and is left out). Their affine hull is
/// reduced to the directions in which some species lies farther than
/// face::kTolerance from the span of the directions taken before. The
/// species known to be on the face start as the present ones; every species
/// of the support within the tolerance of their affine hull is on it too, as
/// a face is the hull's intersection with its own affine hull. The others,
/// U, are decided by linear programs over the weights y >= 0 of the support
/// with sum_j y_j (x_j - t) = 0 and sum_j y_j = 1, each maximising the
/// weight of U: at an optimum above the tolerance every species of U with a
/// weight above it (or, if none has, the heaviest) joins the face, which
/// widens its affine hull, and the next program starts from the last basis;
/// at an optimum at or below the tolerance, U is off the face. The programs
/// are solved by a dense simplex method (the largest reduced cost enters, a
/// lexicographic ratio test and fixed tie breaks), in double precision with
/// a fixed order of every sum, so the result is the same on every x86-64
/// machine and at any thread count.
class FaceFinder {
 public:
  /// Storage for up to `states` species and `constraints` traits.
  FaceFinder(std::int32_t states, std::int32_t constraints);

  /// table: S by n, table(j, i) the trait i of species j; support[j]: the
  /// prior of species j is positive; present[j]: its abundance at the site
  /// is positive (a present species must be in the support). Writes
  /// on_face[j] for j < S: 1 for a species on the smallest face, 0
  /// otherwise (0 off the support). Without a present species on the
  /// support, no species is on the face and the result is {false, 0, 0}.
  FaceResult find(MatrixView<const float> table, std::span<const std::uint8_t> support,
                  std::span<const std::uint8_t> present, std::span<std::uint8_t> on_face);

  /// The last search's trace.
  const FaceTrace& trace() const { return trace_; }

 private:
  /// product_[k]: the squared length of species k's residual in its first
  /// `dims` coordinates, for every species.
  void squared_norms(std::int32_t dims);
  /// Projects direction q (of `dims` coordinates) out of every species'
  /// residual; product_[k] receives the component removed from species k.
  void project_out(const double* q, std::int32_t dims);
  /// When species k's residual is longer than the tolerance: direction
  /// `count` becomes its unit vector, which is projected out of every
  /// residual, and true is returned.
  bool new_direction(std::int32_t k, std::int32_t dims, std::int32_t count);
  /// Moves species k (an LP column) onto the face; a new direction of the
  /// face's affine hull when k lies outside it.
  void join(std::int32_t k);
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

  std::int32_t states_;
  std::int32_t constraints_;
  FaceTrace trace_;
  // The problem of one search.
  std::int32_t m_ = 0;     ///< species of the support, the LP columns
  std::int32_t k_ = 0;     ///< directions of the support's affine hull
  std::int32_t dim_ = 0;   ///< directions of the face's affine hull
  std::int32_t rows_ = 0;  ///< k_ + 1 constraint rows
  std::int32_t width_ = 0;
  std::int32_t fresh_ = 0;  ///< pivots done when the tableau was last built from the data
  std::vector<std::int32_t> species_;  ///< LP column -> species
  std::vector<std::int32_t> traits_;   ///< the traits that vary over the support
  std::vector<double> centre_;         ///< t
  std::vector<double> range_;          ///< each trait's range over the support
  /// Coordinate a of LP column k at [a * states_ + k] in the next two.
  std::vector<double> coordinates_;     ///< each species' coordinates in the support's hull
  std::vector<double> residual_;        ///< what lies outside the current span
  std::vector<double> product_;         ///< per LP column: squared norms, products
  std::vector<double> direction_;       ///< an orthonormal basis of the current span
  std::vector<std::uint8_t> status_;    ///< per LP column: open, on the face, chosen
  std::vector<double> tableau_;         ///< rows_ x width_: weights, artificials, right side
  std::vector<double> cost_;            ///< the reduced costs, by column
  std::vector<std::int32_t> basic_;     ///< the basic column of each row
  std::vector<std::int32_t> columns_;   ///< restart's list of the basic columns
  std::vector<std::uint8_t> in_basis_;  ///< by column
  std::vector<std::uint8_t> live_;      ///< per row: 0 for a row found redundant
};

}  // namespace maxent
