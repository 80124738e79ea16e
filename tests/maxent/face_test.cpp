// The face search: the smallest face of the support's hull holding the
// present species, on hulls whose faces are known (interior points, vertices,
// edges, the faces of a cube and a tetrahedron, duplicates, collinear and
// constant traits, a zero constraint), at the edge of what rounding allows,
// and on random sites against the faces found by brute force over every
// supporting plane of the hull.

#include "maxent/face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "common/matrix.h"

namespace {

using maxent::FaceFinder;
using maxent::FaceResult;

std::size_t at(std::int32_t j) { return static_cast<std::size_t>(j); }

// One site: the trait vectors of its species, the support and the present
// species, in a column-major table with rows to spare, as the callers' are.
struct Site {
  std::int32_t S = 0;
  std::int32_t n = 0;
  std::int32_t ld = 0;
  std::vector<float> data;
  std::vector<std::uint8_t> support;
  std::vector<std::uint8_t> present;

  Site(const std::vector<std::vector<float>>& species,
       const std::vector<std::int32_t>& present_ones,
       const std::vector<std::int32_t>& off_support = {})
      : S(static_cast<std::int32_t>(species.size())),
        n(static_cast<std::int32_t>(species.front().size())),
        ld(S + 3),
        data(at(ld) * at(n), -1.0f),
        support(at(S), 1),
        present(at(S), 0) {
    for (std::int32_t j = 0; j < S; ++j) {
      for (std::int32_t i = 0; i < n; ++i) data[at(i) * at(ld) + at(j)] = species[at(j)][at(i)];
    }
    for (const std::int32_t j : present_ones) present[at(j)] = 1;
    for (const std::int32_t j : off_support) support[at(j)] = 0;
  }
  MatrixView<const float> table() const { return {data.data(), S, n, ld}; }
};

struct Found {
  FaceResult result;
  std::vector<std::uint8_t> on_face;
  std::vector<std::int32_t> species;  ///< the species on the face, in order
};

Found find(FaceFinder& finder, const Site& site) {
  Found found;
  found.on_face.assign(at(site.S), 7);
  found.result = finder.find(site.table(), site.support, site.present, found.on_face);
  for (std::int32_t j = 0; j < site.S; ++j) {
    if (found.on_face[at(j)] == 1) found.species.push_back(j);
    EXPECT_LE(found.on_face[at(j)], 1) << "species " << j;
  }
  EXPECT_TRUE(finder.trace().settled);
  return found;
}

std::int32_t support_size(const Site& site) {
  std::int32_t m = 0;
  for (const std::uint8_t s : site.support) m += s;
  return m;
}

// What every search must give beside the species: their count, and proper
// exactly when some species of the support is left off.
void expect_face(const Site& site, const Found& found, const std::vector<std::int32_t>& face,
                 std::int32_t dimension) {
  EXPECT_EQ(found.species, face);
  EXPECT_EQ(found.result.species, static_cast<std::int32_t>(face.size()));
  EXPECT_EQ(found.result.proper, static_cast<std::int32_t>(face.size()) < support_size(site));
  EXPECT_EQ(found.result.dimension, dimension);
}

// ---------------------------------------------------------------------------
// Hulls whose faces are known.

struct FaceCase {
  std::string name;
  std::vector<std::vector<float>> species;  ///< one trait vector per species
  std::vector<std::int32_t> present;
  std::vector<std::int32_t> face;  ///< the species on the smallest face
  std::int32_t dimension;
  std::vector<std::int32_t> off_support = {};
};

// The unit square's corners 0 to 3 (counter-clockwise from the origin).
const std::vector<std::vector<float>> kSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

std::vector<std::vector<float>> with(std::vector<std::vector<float>> species,
                                     const std::vector<std::vector<float>>& more) {
  species.insert(species.end(), more.begin(), more.end());
  return species;
}

// The corners of the unit cube, corner c at (c & 1, c >> 1 & 1, c >> 2).
std::vector<std::vector<float>> cube() {
  std::vector<std::vector<float>> corners;
  for (int c = 0; c < 8; ++c) {
    corners.push_back(
        {static_cast<float>(c & 1), static_cast<float>(c >> 1 & 1), static_cast<float>(c >> 2)});
  }
  return corners;
}

const std::vector<std::vector<float>> kTetrahedron = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

std::vector<FaceCase> face_cases() {
  return {
      {"Interior1D", {{0}, {1}, {2}, {3}}, {1}, {0, 1, 2, 3}, 1},
      {"Vertex1D", {{0}, {1}, {2}, {3}}, {0}, {0}, 0},
      {"InteriorOfSquare",
       with(kSquare, {{0.5f, 0.5f}, {0.25f, 0.75f}}),
       {4},
       {0, 1, 2, 3, 4, 5},
       2},
      // Two vertices of a diagonal: their smallest common face is the whole
      // square, not the union of their own faces.
      {"DiagonalOfSquare", with(kSquare, {{0.25f, 0.75f}}), {0, 2}, {0, 1, 2, 3, 4}, 2},
      {"EdgeOfSquare", with(kSquare, {{0.5f, 0.0f}, {0.5f, 0.5f}}), {4}, {0, 1, 4}, 1},
      {"VertexOfSquare", with(kSquare, {{0.5f, 0.5f}}), {2}, {2}, 0},
      {"EdgeOfTriangle", {{0, 0}, {4, 0}, {0, 4}, {2, 2}, {1, 1}}, {1, 2}, {1, 2, 3}, 1},
      // The centre of the top face: its four corners and itself, not the
      // body's centre or the other corners.
      {"FaceOfCube",
       with(cube(), {{0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f}}),
       {8},
       {4, 5, 6, 7, 8},
       2},
      // Two corners of the top face diagonal span that face.
      {"DiagonalOfCubeFace", cube(), {4, 7}, {4, 5, 6, 7}, 2},
      {"EdgeOfTetrahedron",
       with(kTetrahedron, {{0.5f, 0.5f, 0.0f}, {0.2f, 0.2f, 0.2f}, {0.25f, 0.25f, 0.0f}}),
       {4},
       {1, 2, 4},
       1},
      {"SinglePresentAtVertex", with(kTetrahedron, {{0.2f, 0.2f, 0.2f}}), {3}, {3}, 0},
      {"SingleSpecies", {{3, 5}}, {0}, {0}, 0},
      {"AllAtOnePoint", {{3, 5}, {3, 5}, {3, 5}}, {1}, {0, 1, 2}, 0},
      {"DuplicateAtVertex", with(kSquare, {{0, 0}}), {0}, {0, 4}, 0},
      {"DuplicateAtEdgeEnd", with(kSquare, {{0, 0}}), {1, 4}, {0, 1, 4}, 1},
      // All species on the line y = 2x + 1: a hull of dimension 1.
      {"CollinearMiddle", {{0, 1}, {1, 3}, {2, 5}, {3, 7}}, {1}, {0, 1, 2, 3}, 1},
      {"CollinearEnd", {{0, 1}, {1, 3}, {2, 5}, {3, 7}}, {3}, {3}, 0},
      // Every species whose first trait is 0 (its lowest) is present: the
      // face x0 = 0, a triangle, which also holds the absent species 7.
      {"ZeroConstraint",
       {{0, 1, 2},
        {0, 4, 1},
        {0, 2, 5},
        {2, 3, 0},
        {5, 0, 3},
        {3, 5, 4},
        {1, 2, 2},
        {0, 2.5f, 2.5f}},
       {0, 1, 2},
       {0, 1, 2, 7},
       2},
      // The third trait is 7 over the support; species 5, off the support,
      // would make the edge interior and differs in the third trait.
      {"TraitConstantOverSupport",
       {{0, 0, 7}, {1, 0, 7}, {1, 1, 7}, {0, 1, 7}, {0.5f, 0, 7}, {0.5f, -1, 9}},
       {4},
       {0, 1, 4},
       1,
       {5}},
      // The apex is off the support: the support's hull is the base, and
      // its midpoint lies inside it.
      {"OffSupportApex", {{0, 0}, {2, 0}, {1, 3}, {1, 0}}, {3}, {0, 1, 3}, 1, {2}},
      // Traits of very different sizes and offsets: the tolerances are
      // relative to each trait's range, here 0.5 about 1000 and 1e-7.
      {"ScaledTraits",
       {{1000.0f, 0.0f},
        {1000.5f, 0.0f},
        {1000.5f, 1e-7f},
        {1000.0f, 1e-7f},
        {1000.25f, 0.0f},
        {1000.25f, 0.5e-7f}},
       {4},
       {0, 1, 4},
       1},
  };
}

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class FaceCases : public testing::TestWithParam<FaceCase> {};

TEST_P(FaceCases, FindsTheKnownFace) {
  const FaceCase& c = GetParam();
  const Site site(c.species, c.present, c.off_support);
  // Storage for exactly this site.
  FaceFinder finder(site.S, site.n);
  const Found found = find(finder, site);
  expect_face(site, found, c.face, c.dimension);
}

INSTANTIATE_TEST_SUITE_P(Hulls, FaceCases, testing::ValuesIn(face_cases()),
                         [](const testing::TestParamInfo<FaceCase>& c) { return c.param.name; });

TEST(FaceSearch, NoPresentSpeciesOnTheSupportGivesNoFace) {
  const Site site(kSquare, {2}, {2});
  FaceFinder finder(site.S, site.n);
  std::vector<std::uint8_t> on_face(4, 7);
  const FaceResult result = finder.find(site.table(), site.support, site.present, on_face);
  EXPECT_FALSE(result.proper);
  EXPECT_EQ(result.species, 0);
  EXPECT_EQ(on_face, std::vector<std::uint8_t>(4, 0));
}

// ---------------------------------------------------------------------------
// Rounding.

// The triangle A, B, C and a species P on the edge AB, moved towards C by
// `inward` in both traits (and one float step more, so that the rounding of
// P to floats cannot leave it outside); P alone is present.
Site triangle_with_point_inside(float inward) {
  const double ax = 0.1, ay = 0.9, bx = 0.7, by = 0.2;
  const double s = 0.37;
  float px = static_cast<float>(ax + s * (bx - ax));
  float py = static_cast<float>(ay + s * (by - ay));
  px = std::nextafter(px - inward, 0.0f);
  py = std::nextafter(py - inward, 0.0f);
  // P lies strictly on C's side of AB.
  const double side =
      (bx - ax) * (static_cast<double>(py) - ay) - (by - ay) * (static_cast<double>(px) - ax);
  EXPECT_LT(side, 0.0);
  return Site({{0.1f, 0.9f}, {0.7f, 0.2f}, {0.0f, 0.0f}, {px, py}}, {3});
}

TEST(FaceRounding, PointInsideAnEdgeByRoundingStaysOnIt) {
  FaceFinder finder(cap::kMaxStates, cap::kMaxTraits);
  const Site site = triangle_with_point_inside(0.0f);
  expect_face(site, find(finder, site), {0, 1, 3}, 1);
}

TEST(FaceRounding, PointInsideAnEdgeByMoreIsInterior) {
  // Moved by 1e-6 and 1e-4 in both traits (whose ranges are 0.7 and 0.9).
  for (const float inward : {1e-6f, 1e-4f}) {
    SCOPED_TRACE(inward);
    FaceFinder finder(cap::kMaxStates, cap::kMaxTraits);
    const Site site = triangle_with_point_inside(inward);
    expect_face(site, find(finder, site), {0, 1, 2, 3}, 2);
  }
  // 1e-6 above the bottom edge of the unit square: with the edge's ends
  // present, and alone, where the top corners carry a weight of 1e-6.
  for (const auto& present : {std::vector<std::int32_t>{0, 1, 4}, std::vector<std::int32_t>{4}}) {
    SCOPED_TRACE(present.size());
    FaceFinder finder(cap::kMaxStates, cap::kMaxTraits);
    const Site site(with(kSquare, {{0.75f, 1e-6f}}), present);
    expect_face(site, find(finder, site), {0, 1, 2, 3, 4}, 2);
  }
}

TEST(FaceRounding, CloseSpeciesOnAnEdgeStayOnItWhenOneIsInsideByRounding) {
  // Two present species 0.1 apart on the bottom edge of the unit square,
  // one moved up by 1.2e-7 (two float steps of a value near 0.5): the line
  // through them tilts, and would pass the far corner 6 times as high.
  const Site site(with({{0.4f, 0.0f}, {0.5f, 1.2e-7f}}, kSquare), {0, 1});
  FaceFinder finder(cap::kMaxStates, cap::kMaxTraits);
  expect_face(site, find(finder, site), {0, 1, 2, 3}, 1);
}

TEST(FaceRounding, HeaviestJoinsWhenTheOpenSpeciesOutweighTheToleranceOnlyTogether) {
  // The present species lies inside the corner (0, 0) by 0.8 and 0.5 of the
  // tolerance, so within it of the corner: the other two corners carry 0.8
  // and 0.5 of it at most, 1.3 together. The heavier, (1, 0), joins the
  // face; the present species then lies within the tolerance of the bottom
  // edge, and (0, 1), with 0.5 of it, stays off.
  const double tolerance = maxent::face::kTolerance;
  const float x = static_cast<float>(0.8 * tolerance);
  const float y = static_cast<float>(0.5 * tolerance);
  const Site site({{0, 0}, {1, 0}, {0, 1}, {x, y}}, {3});
  FaceFinder finder(cap::kMaxStates, cap::kMaxTraits);
  expect_face(site, find(finder, site), {0, 1, 3}, 1);
}

TEST(FaceRounding, SpeciesOnTheEdgeUpToAFloatStepJoinsIt) {
  // Species 4 is the midpoint of the bottom edge moved into the square by
  // 2^-25 (3e-8) of the range, the rounding of a float near 0.5; the two
  // bottom corners are present.
  const float up = 0x1p-25f;
  const Site site(with(kSquare, {{0.5f, up}}), {0, 1});
  FaceFinder finder(cap::kMaxStates, cap::kMaxTraits);
  expect_face(site, find(finder, site), {0, 1, 4}, 1);
}

TEST(FaceRounding, TraitSummingTwoOthersUpToRoundingAddsNoDirection) {
  // The third trait is the float sum of the first two: off their plane by
  // the rounding of each sum alone. The present species lies on the bottom
  // edge of the (0.1, 0.7) x (0.3, 0.9) rectangle.
  std::vector<std::vector<float>> species = {{0.1f, 0.3f}, {0.7f, 0.3f}, {0.7f, 0.9f},
                                             {0.1f, 0.9f}, {0.3f, 0.3f}, {0.6f, 0.5f}};
  bool rounded = false;
  for (auto& x : species) {
    const double sum = static_cast<double>(x[0]) + static_cast<double>(x[1]);
    x.push_back(static_cast<float>(sum));
    rounded = rounded || static_cast<double>(x[2]) != sum;
  }
  ASSERT_TRUE(rounded);
  const Site site(species, {4});
  FaceFinder finder(cap::kMaxStates, cap::kMaxTraits);
  const Found found = find(finder, site);
  expect_face(site, found, {0, 1, 4}, 1);
  EXPECT_EQ(finder.trace().support_dimension, 2);
}

// ---------------------------------------------------------------------------
// Random sites against brute force.

using Point = std::array<double, 3>;

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
bool is_zero(const Point& a) { return a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0; }

// A cloud of species in d = 2 or 3 dimensions (the third coordinate 0 in
// 2-D). On a lattice the coordinates are small integers and every product
// below is exact; in general position no four points are coplanar.
struct Cloud {
  int d = 3;
  std::vector<Point> p;
  std::vector<std::uint8_t> support;
};

// The contact sets of the hull's supporting lines or planes through d
// species of the support: every face is the intersection of those that hold
// it.
std::vector<std::vector<std::uint8_t>> contact_sets(const Cloud& cloud) {
  const std::size_t S = cloud.p.size();
  std::vector<std::size_t> on;
  for (std::size_t j = 0; j < S; ++j) {
    if (cloud.support[j]) on.push_back(j);
  }
  std::vector<std::vector<std::uint8_t>> sets;
  auto try_plane = [&](std::size_t a, const Point& normal, std::size_t b, std::size_t c) {
    if (is_zero(normal)) return;
    bool above = false, below = false;
    std::vector<std::uint8_t> contact(S, 0);
    for (const std::size_t j : on) {
      const double side =
          j == a || j == b || j == c ? 0.0 : dot(normal, minus(cloud.p[j], cloud.p[a]));
      above = above || side > 0.0;
      below = below || side < 0.0;
      if (side == 0.0) contact[j] = 1;
    }
    if (!(above && below)) sets.push_back(contact);
  };
  for (std::size_t x = 0; x < on.size(); ++x) {
    for (std::size_t y = x + 1; y < on.size(); ++y) {
      const Point u = minus(cloud.p[on[y]], cloud.p[on[x]]);
      if (cloud.d == 2) {
        try_plane(on[x], {-u[1], u[0], 0.0}, on[y], on[y]);
        continue;
      }
      for (std::size_t z = y + 1; z < on.size(); ++z) {
        try_plane(on[x], cross(u, minus(cloud.p[on[z]], cloud.p[on[x]])), on[y], on[z]);
      }
    }
  }
  return sets;
}

// The dimension of the affine hull of the species in `set`.
int affine_rank(const Cloud& cloud, const std::vector<std::uint8_t>& set) {
  std::vector<Point> members;
  for (std::size_t j = 0; j < set.size(); ++j) {
    if (set[j]) members.push_back(cloud.p[j]);
  }
  Point u{}, v{};
  int rank = 0;
  for (const Point& x : members) {
    const Point w = minus(x, members.front());
    if (rank == 0 && !is_zero(w)) {
      u = w;
      rank = 1;
    } else if (rank == 1 && !is_zero(cross(u, w))) {
      v = w;
      rank = 2;
    } else if (rank == 2 && dot(cross(u, v), w) != 0.0) {
      rank = 3;
    }
  }
  return rank;
}

// The smallest face holding the present species: the intersection of the
// contact sets holding all of them, or the whole support if none does.
std::vector<std::uint8_t> brute_force_face(const Cloud& cloud,
                                           const std::vector<std::vector<std::uint8_t>>& sets,
                                           const std::vector<std::uint8_t>& present) {
  std::vector<std::uint8_t> face = cloud.support;
  for (const auto& contact : sets) {
    bool holds = true;
    for (std::size_t j = 0; j < present.size(); ++j) holds = holds && (!present[j] || contact[j]);
    if (!holds) continue;
    for (std::size_t j = 0; j < face.size(); ++j) face[j] = face[j] && contact[j];
  }
  return face;
}

// A random cloud of 40 species, about 15% off the support, in d dimensions:
// on the lattice {0..side-1}^d (duplicates, collinear and coplanar species
// abound) or uniform floats in the unit cube. Species off the support lie
// beyond the support's box, so that taking them into the hull would show.
Cloud random_cloud(std::mt19937_64& gen, int d, bool lattice, int side) {
  for (;;) {
    Cloud cloud;
    cloud.d = d;
    std::uniform_int_distribution<int> grid(0, side - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int j = 0; j < 40; ++j) {
      const bool off = unit(gen) < 0.15;
      Point x{};
      for (int i = 0; i < d; ++i) {
        const double v = lattice ? grid(gen) : static_cast<double>(static_cast<float>(unit(gen)));
        x[static_cast<std::size_t>(i)] = off ? (lattice ? 2.0 * v - side : 3.0 * v - 1.0) : v;
      }
      cloud.p.push_back(x);
      cloud.support.push_back(off ? 0 : 1);
    }
    if (affine_rank(cloud, cloud.support) == d) return cloud;
  }
}

// The cloud as a site's traits: coordinate i scaled by scale[i] and shifted
// by shift[i] (powers of 2, exact in floats), and one more trait, 5 on the
// support and 9 off it.
Site cloud_site(const Cloud& cloud, const std::vector<std::uint8_t>& present) {
  const std::array<double, 3> scale = {0x1p10, 0x1p-10, 1.0};
  const std::array<double, 3> shift = {0x1p12, -3.0, 0.0};
  std::vector<std::vector<float>> species;
  std::vector<std::int32_t> present_ones, off;
  for (std::size_t j = 0; j < cloud.p.size(); ++j) {
    std::vector<float> x;
    for (std::size_t i = 0; i < static_cast<std::size_t>(cloud.d); ++i) {
      x.push_back(static_cast<float>(cloud.p[j][i] * scale[i] + shift[i]));
    }
    x.push_back(cloud.support[j] ? 5.0f : 9.0f);
    species.push_back(x);
    if (present[j]) present_ones.push_back(static_cast<std::int32_t>(j));
    if (!cloud.support[j]) off.push_back(static_cast<std::int32_t>(j));
  }
  return Site(species, present_ones, off);
}

struct RandomRun {
  int d;
  bool lattice;
  int side;
};

std::string name_of(const RandomRun& run) {
  return std::string(run.lattice ? "Lattice" : "Floats") + std::to_string(run.d) + "D";
}
void PrintTo(const RandomRun& run, std::ostream* os) { *os << name_of(run); }

class FaceRandom : public testing::TestWithParam<RandomRun> {};

TEST_P(FaceRandom, MatchesTheSupportingPlanesOfTheHull) {
  const RandomRun run = GetParam();
  std::mt19937_64 gen(20240611u + static_cast<unsigned>(run.d * 10 + run.lattice));
  // One finder for every site, as a thread keeps one.
  FaceFinder finder(cap::kMaxStates, cap::kMaxTraits);
  std::array<int, 4> proper_of_dimension{};
  int interior = 0;
  for (int c = 0; c < 40; ++c) {
    const Cloud cloud = random_cloud(gen, run.d, run.lattice, run.side);
    const auto sets = contact_sets(cloud);
    ASSERT_FALSE(sets.empty());
    std::vector<std::size_t> on;
    for (std::size_t j = 0; j < cloud.p.size(); ++j) {
      if (cloud.support[j]) on.push_back(j);
    }
    for (int t = 0; t < 12; ++t) {
      // Half the sites draw their present species from one supporting
      // plane's contact set, half from the whole support; 1 to 4 of them.
      std::vector<std::size_t> pool = on;
      if (t % 2 == 0) {
        const auto& contact =
            sets[std::uniform_int_distribution<std::size_t>(0, sets.size() - 1)(gen)];
        pool.clear();
        for (std::size_t j = 0; j < contact.size(); ++j) {
          if (contact[j]) pool.push_back(j);
        }
      }
      std::shuffle(pool.begin(), pool.end(), gen);
      const std::size_t count =
          std::min(pool.size(), std::uniform_int_distribution<std::size_t>(1, 4)(gen));
      std::vector<std::uint8_t> present(cloud.p.size(), 0);
      for (std::size_t a = 0; a < count; ++a) present[pool[a]] = 1;

      const std::vector<std::uint8_t> face = brute_force_face(cloud, sets, present);
      std::vector<std::int32_t> expected;
      for (std::size_t j = 0; j < face.size(); ++j) {
        if (face[j]) expected.push_back(static_cast<std::int32_t>(j));
      }
      const int dimension = affine_rank(cloud, face);
      const Site site = cloud_site(cloud, present);
      SCOPED_TRACE("cloud " + std::to_string(c) + ", site " + std::to_string(t));
      expect_face(site, find(finder, site), expected, dimension);
      if (static_cast<std::int32_t>(expected.size()) < support_size(site)) {
        ++proper_of_dimension[static_cast<std::size_t>(dimension)];
      } else {
        ++interior;
      }
    }
  }
  // The sites met faces of every dimension below the hull's, and its interior.
  for (int dimension = 0; dimension < run.d; ++dimension) {
    EXPECT_GT(proper_of_dimension[static_cast<std::size_t>(dimension)], 0) << dimension;
  }
  EXPECT_GT(interior, 0);
}

INSTANTIATE_TEST_SUITE_P(Clouds, FaceRandom,
                         testing::Values(RandomRun{2, true, 6}, RandomRun{3, true, 4},
                                         RandomRun{3, false, 0}),
                         [](const testing::TestParamInfo<RandomRun>& run) {
                           return name_of(run.param);
                         });

}  // namespace
