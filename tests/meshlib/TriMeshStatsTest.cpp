/*
 * Checks the library's mesh statistics, angle helpers and sampled typical edge length against
 * values worked out by hand. Small builders make meshes whose measures are known in closed form: a
 * cube and a regular tetrahedron turned outwards, and face-less point lists whose y and z are
 * fixed multiples of x. Each measure is read through mesh_statistic with a reduce op, or through
 * edge_dihedral_angle and angle_at_corner, which take a face index and a corner within it.
 * typical_edge_length draws faces from one sequence that runs on across calls, so its exact draws
 * are checked only in a fresh child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/TriMesh"

using meshlib::MeasureKind;
using meshlib::ReduceOp;
using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
// Pi to double precision, the unit of every expected angle below.
const double kPi = 3.14159265358979323846;

// Turns every face of a convex solid around the origin outwards.
void OrientOutwards(TriMesh& mesh) {
  for (TriMesh::Face& f : mesh.faces) {
    const V3& p0 = mesh.vertices[f[0]];
    // triangle_normal is the cross product of two edges, so its sign follows the corner order and
    // its length is the face area.
    const V3 n = meshlib::triangle_normal(p0, mesh.vertices[f[1]], mesh.vertices[f[2]]);
    // For a convex solid around the origin, an outward normal has a positive dot with any corner
    // of its face, so a negative dot means reversed winding; swapping two corners reverses it.
    if (meshlib::vec_dot(n, p0) < 0) std::swap(f[1], f[2]);
  }
}

// Cube [-1, 1]^3 of 12 triangles; corner c has x, y, z signs from bits 0, 1, 2.
TriMesh Cube() {
  TriMesh mesh;
  for (int c = 0; c < 8; c++)
    mesh.vertices.emplace_back(c & 1 ? 1 : -1, c & 2 ? 1 : -1, c & 4 ? 1 : -1);
  for (int axis = 0; axis < 3; axis++) {
    // u and v are the bit masks of the two other axes; for axis 0 (x), u = 2 (y) and v = 4 (z).
    const int u = 1 << ((axis + 1) % 3), v = 1 << ((axis + 2) % 3);
    for (int side = 0; side < 2; side++) {
      // base sets the axis bit only on side 1, so side 0 is the face at -1 and side 1 the face at
      // +1; e.g. axis 0, side 1 gives quad {1, 3, 7, 5}, all corners with x = +1.
      const int base = side << axis;
      const int quad[4] = {base, base | u, base | u | v, base | v};
      // Each square is split along its quad[0]-quad[2] diagonal; the winding of both halves is
      // left to OrientOutwards.
      mesh.faces.emplace_back(quad[0], quad[1], quad[2]);
      mesh.faces.emplace_back(quad[0], quad[2], quad[3]);
    }
  }
  OrientOutwards(mesh);
  return mesh;
}

// Regular tetrahedron with edges 2 * sqrt(2).
TriMesh Tetrahedron() {
  TriMesh mesh;
  // Alternate corners of the cube [-1, 1]^3: any two differ in exactly two coordinates, so every
  // edge is sqrt(4 + 4).
  mesh.vertices = {V3(1, 1, 1), V3(1, -1, -1), V3(-1, 1, -1), V3(-1, -1, 1)};
  // Faces are listed in arbitrary winding and turned outwards afterwards.
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(0, 1, 3), TriMesh::Face(0, 2, 3),
                TriMesh::Face(1, 2, 3)};
  OrientOutwards(mesh);
  return mesh;
}

// Vertices (v, 2v, 3v) for each value v, no faces.
TriMesh Coordinates(const std::vector<float>& values) {
  TriMesh mesh;
  // Because y and z are exactly 2v and 3v, every op here scales with a positive factor, so the y
  // and z results are 2 and 3 times the x result.
  for (float v : values) mesh.vertices.emplace_back(v, 2 * v, 3 * v);
  return mesh;
}
}  // namespace

TEST(TriMeshStats, ReductionsOfCoordinatesMatchHandComputedValues) {
  struct Case {
    std::vector<float> values;
    ReduceOp op;
    double expected;
  };
  // Worked values: mean_abs of 3, -1, 4, -2 is 10 / 4; rms squares sum to 1 + 4 + 9 + 16 = 30,
  // over 4 gives 7.5; an even-sized median averages the two middle values, 2 and 3; stdev of 4, 1,
  // 3, 2 has mean 2.5 and squared deviations summing to 5, divided by the count 4 and not 3.
  const std::vector<Case> cases = {
      {{3, -1, 4, 2}, ReduceOp::min, -1},
      {{3, -1, 4, 2}, ReduceOp::max, 4},
      {{3, -1, 4, 2}, ReduceOp::mean, 2},
      {{3, -1, 4, -2}, ReduceOp::mean_abs, 2.5},
      {{1, -2, 3, 4}, ReduceOp::rms, std::sqrt(7.5)},
      {{4, 1, 3, 2}, ReduceOp::median, 2.5},
      {{3, 1, 2}, ReduceOp::median, 2},
      {{7}, ReduceOp::median, 7},
      {{4, 1, 3, 2}, ReduceOp::stdev, std::sqrt(1.25)},
      {{3, -1, 4, 2}, ReduceOp::total, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    TriMesh mesh = Coordinates(c.values);
    // EXPECT_FLOAT_EQ compares within a few ulps, since the statistic comes back as a float.
    EXPECT_FLOAT_EQ(meshlib::mesh_statistic(&mesh, c.op, MeasureKind::x), c.expected);
    EXPECT_FLOAT_EQ(meshlib::mesh_statistic(&mesh, c.op, MeasureKind::y), 2 * c.expected);
    EXPECT_FLOAT_EQ(meshlib::mesh_statistic(&mesh, c.op, MeasureKind::z), 3 * c.expected);
  }
}

TEST(TriMeshStats, EmptyMeshesAndUnknownKindsOrOpsGiveZero) {
  MeshMessages quiet;
  TriMesh cube = Cube();
  // Kind ids 8 and -1 and op id 8 lie outside the named values; each is expected to give 0 rather
  // than an error.
  EXPECT_EQ(meshlib::mesh_statistic(&cube, ReduceOp::mean, static_cast<MeasureKind>(8)), 0.0f);
  EXPECT_EQ(meshlib::mesh_statistic(&cube, ReduceOp::mean, static_cast<MeasureKind>(-1)), 0.0f);
  EXPECT_EQ(meshlib::mesh_statistic(&cube, static_cast<ReduceOp>(8), MeasureKind::x), 0.0f);
  // Every kind and op id from 0 to 7 on a mesh with no vertices must give exactly 0, with no NaN
  // from a zero count.
  for (int kind = 0; kind < 8; kind++) {
    for (int op = 0; op < 8; op++) {
      TriMesh empty;
      EXPECT_EQ(meshlib::mesh_statistic(&empty, static_cast<ReduceOp>(op),
                                        static_cast<MeasureKind>(kind)),
                0.0f)
          << kind << " " << op;
    }
  }
  // Vertices without faces have no neighbour lists: their valence is 0.
  TriMesh points = Coordinates({1, 2, 3});
  // Dihedral angles also need faces, so a face-less mesh totals 0.
  EXPECT_EQ(meshlib::mesh_statistic(&points, ReduceOp::max, MeasureKind::valence), 0.0f);
  EXPECT_EQ(meshlib::mesh_statistic(&points, ReduceOp::total, MeasureKind::dihedral_angle), 0.0f);
}

TEST(TriMeshStats, RegularTetrahedronHasItsKnownMeasures) {
  MeshMessages quiet;
  const double edge = 2 * std::sqrt(2.0);
  struct Case {
    MeasureKind kind;
    double each;
    int count;
  };
  // A regular tetrahedron has 4 vertices of valence 3 and 4 faces of area sqrt(3) / 4 * 8; its 6
  // edges show up as 12 values for dihedral angle and edge length, once from each of their two
  // faces, like its 12 corners.
  const Case cases[] = {
      {MeasureKind::valence, 3, 4},
      {MeasureKind::face_area, std::sqrt(3.0) / 4 * edge * edge, 4},
      {MeasureKind::corner_angle, kPi / 3, 12},
      {MeasureKind::dihedral_angle, std::acos(1.0 / 3), 12},
      {MeasureKind::edge_length, edge, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TriMesh mesh = Tetrahedron();
    // min and max both equal to the single value shows every vertex, face, corner or edge gives
    // the same measure.
    EXPECT_NEAR(meshlib::mesh_statistic(&mesh, ReduceOp::min, c.kind), c.each, 1e-5);
    EXPECT_NEAR(meshlib::mesh_statistic(&mesh, ReduceOp::max, c.kind), c.each, 1e-5);
    // The total has a looser tolerance since it sums 4 or 12 float values.
    EXPECT_NEAR(meshlib::mesh_statistic(&mesh, ReduceOp::total, c.kind), c.count * c.each, 1e-4);
  }
}

TEST(TriMeshStats, CubeCountsEveryInnerEdgeFromBothSides) {
  MeshMessages quiet;
  TriMesh cube = Cube();
  // 12 cube edges at pi/2 and 6 flat diagonals at pi, each seen twice.
  EXPECT_NEAR(meshlib::mesh_statistic(&cube, ReduceOp::min, MeasureKind::dihedral_angle), kPi / 2,
              1e-5);
  EXPECT_NEAR(meshlib::mesh_statistic(&cube, ReduceOp::max, MeasureKind::dihedral_angle), kPi,
              1e-5);
  EXPECT_NEAR(meshlib::mesh_statistic(&cube, ReduceOp::total, MeasureKind::dihedral_angle),
              24 * kPi / 2 + 12 * kPi, 1e-4);
  // The mean is over 36 values: 24 pi / 36 = 2 pi / 3.
  EXPECT_NEAR(meshlib::mesh_statistic(&cube, ReduceOp::mean, MeasureKind::dihedral_angle),
              2 * kPi / 3, 1e-5);
  // 24 edge lengths: 2 along the cube edges, 2 sqrt 2 along the diagonals.
  EXPECT_NEAR(meshlib::mesh_statistic(&cube, ReduceOp::total, MeasureKind::edge_length),
              24 * 2 + 12 * 2 * std::sqrt(2.0), 1e-4);
  // 12 triangles, each half of a 2 x 2 square, give area 24.
  EXPECT_NEAR(meshlib::mesh_statistic(&cube, ReduceOp::total, MeasureKind::face_area), 24, 1e-5);
  // The 18 edges give 36 neighbour entries over 8 vertices: 36 / 8 = 4.5.
  EXPECT_NEAR(meshlib::mesh_statistic(&cube, ReduceOp::mean, MeasureKind::valence), 4.5, 1e-6);
}

TEST(TriMeshStats, DihedralAngleTellsRidgeFromValleyFromEitherSide) {
  MeshMessages quiet;
  // Face 0 lies in z = 0 facing +z; face 1 is folded 45 degrees about the
  // edge 1-2 by lifting (or lowering) its far corner.
  const float h = std::sqrt(0.5f);
  struct Case {
    float lift;
    double expected;
  };
  // Lifting gives 5 pi / 4, lowering 3 pi / 4, and a flat pair pi, so the angle is signed by the
  // fold direction and not just its size.
  for (const Case& c : {Case{h, 5 * kPi / 4}, Case{-h, 3 * kPi / 4}, Case{0, kPi}}) {
    SCOPED_TRACE(c.lift);
    TriMesh mesh;
    mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, c.lift)};
    mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(2, 1, 3)};
    // An edge is named by a face and the corner opposite it: corner 0 of face (0, 1, 2) and corner
    // 2 of face (2, 1, 3) both face edge 1-2, and both sides must agree.
    EXPECT_NEAR(meshlib::edge_dihedral_angle(&mesh, 0, 0), c.expected, 1e-5);
    EXPECT_NEAR(meshlib::edge_dihedral_angle(&mesh, 1, 2), c.expected, 1e-5);
    // Corner 1 of face 0 faces edge 0-2, which no other face shares, so the angle is exactly 0.
    EXPECT_EQ(meshlib::edge_dihedral_angle(&mesh, 0, 1), 0.0f);  // boundary
  }
}

TEST(TriMeshStats, AngleAtCornerOfRightTrianglesAndDegenerateCorners) {
  // Scales from 1e-3 to 250 with an offset origin check that the angle depends only on edge
  // directions.
  for (float scale : {1e-3f, 1.0f, 250.0f}) {
    TriMesh mesh;
    mesh.vertices = {V3(2, 3, 4), V3(2 + 3 * scale, 3, 4), V3(2, 3, 4 + 7 * scale)};
    mesh.faces = {TriMesh::Face(1, 0, 2)};
    // Corner 1 of face (1, 0, 2) is vertex 0, where the legs along x and z meet at a right angle.
    EXPECT_NEAR(meshlib::angle_at_corner(&mesh, 0, 1), kPi / 2, 1e-6) << scale;
    EXPECT_NEAR(meshlib::angle_at_corner(&mesh, 0, 0) + meshlib::angle_at_corner(&mesh, 0, 2),
                kPi / 2, 1e-5);
  }
  // Collinear corners give 0 and pi; a zero-length edge gives 0.
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(3, 0, 0)};
  // Face (0, 0, 1) repeats vertex 0, so its corner 0 has a zero-length edge and its corner 2 sees
  // vertex 0 along both edges.
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(0, 0, 1)};
  // At vertex 0 both edges of the collinear face point along +x (angle 0); at vertex 1 they point
  // opposite ways (angle pi).
  EXPECT_NEAR(meshlib::angle_at_corner(&mesh, 0, 0), 0, 1e-6);
  EXPECT_NEAR(meshlib::angle_at_corner(&mesh, 0, 1), kPi, 1e-6);
  EXPECT_EQ(meshlib::angle_at_corner(&mesh, 1, 0), 0.0f);
  EXPECT_EQ(meshlib::angle_at_corner(&mesh, 1, 2), 0.0f);
}

TEST(TriMeshTypicalEdgeLength, CongruentFacesGiveTheirMiddleEdge) {
  // Right triangles with legs 3 and 4: edges 3, 5, 4 in corner order.
  TriMesh mesh;
  // Two congruent 3-4-5 triangles far apart and sharing no vertices, so any face drawn gives the
  // same three lengths.
  mesh.vertices = {V3(0, 0, 0), V3(3, 0, 0), V3(0, 4, 0), V3(10, 0, 0), V3(13, 0, 0), V3(10, 4, 0)};
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(3, 4, 5)};
  // The median of the lengths 3, 5, 4 is 4; the repeated call draws anew but any draw gives the
  // same answer.
  EXPECT_EQ(meshlib::typical_edge_length(&mesh), 4.0f);
  EXPECT_EQ(meshlib::typical_edge_length(&mesh), 4.0f);
  mesh.faces.pop_back();  // a lone face is measured itself
  EXPECT_EQ(meshlib::typical_edge_length(&mesh), 4.0f);
  mesh.faces.clear();
  // With no faces there is nothing to sample, and the result is 0.
  EXPECT_EQ(meshlib::typical_edge_length(&mesh), 0.0f);
}

namespace {
// Each face k a right triangle with integer legs, so squared lengths are exact.
TriMesh DistinctTriangles(int nf) {
  TriMesh mesh;
  std::uint32_t seed = 12345;
  for (int k = 0; k < nf; k++) {
    // A linear congruential step; bits above the lowest 8 give legs a and b in 1..1000.
    seed = seed * 22695477u + 1u;
    const int a = 1 + static_cast<int>((seed >> 8) % 1000);
    seed = seed * 22695477u + 1u;
    const int b = 1 + static_cast<int>((seed >> 8) % 1000);
    // Each face sits in its own plane z = k with unshared vertices, and its squared edges a^2, b^2
    // and a^2 + b^2 stay below 2^24, so floats hold them exactly and the library's median must
    // match a full sort bit for bit.
    mesh.vertices.emplace_back(0, 0, static_cast<float>(k));
    mesh.vertices.emplace_back(static_cast<float>(a), 0, static_cast<float>(k));
    mesh.vertices.emplace_back(0, static_cast<float>(b), static_cast<float>(k));
    mesh.faces.emplace_back(3 * k, 3 * k + 1, 3 * k + 2);
  }
  return mesh;
}

// Replays the face sampling from the given state with a full sort.
float SortedSampleMedian(const TriMesh& mesh, std::uint32_t& state, std::size_t& sampled) {
  const std::uint32_t nf = static_cast<std::uint32_t>(mesh.faces.size());
  // nf 20 gives 10 samples (30 lengths); nf 10000 is capped at 333 samples (999 lengths).
  const std::size_t nsamples = std::min<std::size_t>(333, nf / 2);
  std::vector<float> lengths;
  for (std::size_t k = 0; k < nsamples; k++) {
    // state is advanced by reference, so consecutive calls continue one sequence, as the library's
    // sampling is expected to.
    state = state * 1664525u + 1013904223u;
    const TriMesh::Face& f = mesh.faces[state % nf];
    for (int j = 0; j < 3; j++)
      lengths.push_back(
          meshlib::vec_distance_sq(mesh.vertices[f[j]], mesh.vertices[f[(j + 1) % 3]]));
  }
  sampled = lengths.size();
  std::sort(lengths.begin(), lengths.end());
  // Squared lengths sort the same as lengths, so taking sqrt of the element at index size / 2 (the
  // upper middle when even) gives the median length.
  return std::sqrt(lengths[lengths.size() / 2]);
}

// Runs in a fresh process, where the sampling sequence starts at 0.
bool SamplingFollowsOneSequenceFromProcessStart() {
  // Drops progress text, since this runs outside any test's message capture.
  meshlib::set_message_level(0);
  bool ok = true;
  // Three faces, one sample: equilateral sides 1, 2, 3 name the face drawn.
  TriMesh three;
  for (int k = 0; k < 3; k++) {
    const float side = static_cast<float>(k + 1);
    three.vertices.emplace_back(0, 0, 10.0f * k);
    three.vertices.emplace_back(side, 0, 10.0f * k);
    three.vertices.emplace_back(0.5f * side, std::sqrt(0.75f) * side, 10.0f * k);
    three.faces.emplace_back(3 * k, 3 * k + 1, 3 * k + 2);
  }
  // With nf 3 only one face is sampled; from a start of 0 the first step gives 1013904223, so the
  // face index is that value mod 3 and its side is one more.
  const float first = meshlib::typical_edge_length(&three);
  ok = ok && std::fabs(first - static_cast<float>(1013904223u % 3 + 1)) < 1e-5f;
  // Continues the replay from the state after that first draw.
  std::uint32_t state = 1013904223u;
  struct Case {
    int nf;
    std::size_t sampled;
  };
  // The third case repeats the first mesh later in the sequence, so it passes only if the library
  // keeps drawing on instead of restarting.
  for (const Case& c : {Case{20, 30}, Case{10000, 999}, Case{20, 30}}) {
    const TriMesh mesh = DistinctTriangles(c.nf);
    std::size_t sampled = 0;
    const float expected = SortedSampleMedian(mesh, state, sampled);
    // typical_edge_length takes a non-const pointer, so it gets a copy.
    TriMesh copy = mesh;
    ok = ok && sampled == c.sampled && meshlib::typical_edge_length(&copy) == expected;
  }
  return ok;
}
}  // namespace

TEST(TriMeshTypicalEdgeLengthDeathTest, SamplingFollowsOneSequenceFromProcessStart) {
  // The threadsafe style re-runs the test binary for just this test, so the child's sampling
  // sequence starts from 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 means every check in the child passed; the empty pattern accepts any stderr text.
  EXPECT_EXIT(std::exit(SamplingFollowsOneSequenceFromProcessStart() ? 0 : 1),
              testing::ExitedWithCode(0), "");
}
