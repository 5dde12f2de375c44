/*
 * Checks the basic mesh record and its helpers: default and cleared states, copying with cached
 * bounds, colours from bytes, vector arithmetic, triangle normals, conversions between strips,
 * grids and faces, and message printing. Faces can be derived from strips or a range grid, and
 * strips switch between length-prefixed and -1-terminated layouts. Tests that read messages hold a
 * MeshMessages object and inspect its progress and error text.
 */
#include "meshlib/TriMesh"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "meshlib/MeshMessages.h"

using meshlib::Color;
using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
void ExpectVec(const V3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v[0], x);
  EXPECT_FLOAT_EQ(v[1], y);
  EXPECT_FLOAT_EQ(v[2], z);
}
}  // namespace

TEST(TriMeshRecord, NewRecordIsEmptyWithNoGridAndInvalidCaches) {
  TriMesh mesh;
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.faces.empty());
  // -1 columns and rows mean the mesh has no range grid.
  EXPECT_EQ(mesh.num_cols, -1);
  EXPECT_EQ(mesh.num_rows, -1);
  EXPECT_EQ(mesh.mark_counter, 0u);
  EXPECT_FALSE(mesh.bounds.valid);
  EXPECT_FALSE(mesh.enclosing_sphere.valid);
}

TEST(TriMeshRecord, ClearAllEmptiesArraysAndInvalidatesCaches) {
  TriMesh mesh;
  mesh.vertices.assign(3, V3(1, 2, 3));
  mesh.faces.emplace_back(0, 1, 2);
  mesh.normals.assign(3, V3(0, 0, 1));
  mesh.opposite_faces.emplace_back(-1, -1, -1);
  mesh.adjacent_vertices.assign(3, {1});
  mesh.num_cols = mesh.num_rows = 4;
  mesh.mark_counter = 7;
  // Marks both caches valid so the test shows clear_all resets them.
  mesh.bounds.valid = mesh.enclosing_sphere.valid = true;
  meshlib::clear_all(&mesh);
  EXPECT_TRUE(mesh.vertices.empty() && mesh.faces.empty() && mesh.normals.empty() &&
              mesh.opposite_faces.empty() && mesh.adjacent_vertices.empty());
  EXPECT_EQ(mesh.num_cols, -1);
  EXPECT_EQ(mesh.num_rows, -1);
  EXPECT_EQ(mesh.mark_counter, 0u);
  EXPECT_FALSE(mesh.bounds.valid);
  EXPECT_FALSE(mesh.enclosing_sphere.valid);
}

TEST(TriMeshRecord, AssignmentCopiesCachesWithTheirValidity) {
  TriMesh mesh;
  mesh.vertices.assign(2, V3(1, 2, 3));
  mesh.bounds.min = V3(-1, -2, -3);
  mesh.bounds.valid = true;
  mesh.enclosing_sphere.radius = 2.5f;
  mesh.enclosing_sphere.valid = true;
  TriMesh copy;
  copy = mesh;
  EXPECT_EQ(copy.vertices.size(), 2u);
  EXPECT_TRUE(copy.bounds.valid);
  ExpectVec(copy.bounds.min, -1, -2, -3);
  EXPECT_TRUE(copy.enclosing_sphere.valid);
  EXPECT_FLOAT_EQ(copy.enclosing_sphere.radius, 2.5f);
}

TEST(TriMeshColor, BytesScaleBy255AndFloatsStayUnclamped) {
  const unsigned char bytes[3] = {255, 0, 128};
  const Color fromBytes(bytes);
  EXPECT_EQ(fromBytes[0], 1.0f);
  EXPECT_EQ(fromBytes[1], 0.0f);
  // A byte b becomes b / 255, so 128 gives 0.50196081.
  EXPECT_FLOAT_EQ(fromBytes[2], 0.50196081f);
  ExpectVec(Color(2.0f, -1.0f, 0.5f), 2.0f, -1.0f, 0.5f);
  ExpectVec(Color(), 0, 0, 0);
}

TEST(TriMeshVectors, NormalizeScalesToUnitOrFallsBackToXAxis) {
  V3 zero;
  // A zero vector has no direction, so it becomes (1, 0, 0); the argument is changed in place and
  // also returned.
  ExpectVec(meshlib::vec_normalize(zero), 1, 0, 0);
  ExpectVec(zero, 1, 0, 0);
  V3 v(0, 3, 4);
  // (0, 3, 4) has length 5.
  ExpectVec(meshlib::vec_normalize(v), 0, 0.6f, 0.8f);
  ExpectVec(v, 0, 0.6f, 0.8f);
}

TEST(TriMeshVectors, HelpersMatchHandComputedValues) {
  const V3 a(1, 2, 3), b(4, -5, 6);
  // Cross product components: y*z' - z*y', z*x' - x*z', x*y' - y*x'.
  ExpectVec(meshlib::vec_cross(a, b), 2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4);
  EXPECT_FLOAT_EQ(meshlib::vec_dot(a, b), 4 - 10 + 18);
  // The differences are 3, -7 and 3.
  EXPECT_FLOAT_EQ(meshlib::vec_distance_sq(a, b), 9 + 49 + 9);
  EXPECT_FLOAT_EQ(meshlib::vec_length(V3(2, 3, 6)), 7);
  ExpectVec(meshlib::vec_scale(2, meshlib::vec_sub(b, a)), 6, -14, 6);
}

TEST(TriMeshFaces, TriangleNormalHasTheAreaAsLength) {
  // Half the cross product of two edges: a unit right triangle gives length 0.5, and three equal
  // points give the zero vector.
  ExpectVec(meshlib::triangle_normal(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)), 0, 0, 0.5f);
  ExpectVec(meshlib::triangle_normal(V3(1, 1, 1), V3(1, 1, 1), V3(1, 1, 1)), 0, 0, 0);
  // Right triangle with legs 3 and 4 in the y-z plane: area 6 along +x.
  ExpectVec(meshlib::triangle_normal(V3(5, 0, 0), V3(5, 3, 0), V3(5, 0, 4)), 6, 0, 0);
}

TEST(TriMeshFaces, FaceNormalUnpacksStripsFirst) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(2, 0, 0), V3(0, 2, 0), V3(2, 2, 0)};
  mesh.strips = {4, 0, 1, 2, 3};
  // The strip 0, 1, 2, 3 unpacks to (0, 1, 2) and (2, 1, 3); face 1 is half a 2 x 2 square, so its
  // normal is 2 along +z.
  ExpectVec(meshlib::face_normal(&mesh, 1), 0, 0, 2);
  // Asking for a face normal fills mesh.faces from the strips as a side effect.
  ASSERT_EQ(mesh.faces.size(), 2u);
}

TEST(TriMeshFaces, EnsureFacesKeepsFacesAndPrefersStripsOverGrid) {
  TriMesh mesh;
  mesh.vertices.assign(7, V3(1, 1, 1));
  mesh.faces.emplace_back(4, 5, 6);
  mesh.strips = {3, 0, 1, 2};
  meshlib::ensure_faces(&mesh);
  ASSERT_EQ(mesh.faces.size(), 1u);
  // Existing faces are kept even though strips are present.
  EXPECT_EQ(mesh.faces[0][0], 4);

  mesh.faces.clear();
  mesh.num_cols = mesh.num_rows = 2;
  mesh.range_grid = {3, 4, 5, 6};
  meshlib::ensure_faces(&mesh);
  ASSERT_EQ(mesh.faces.size(), 1u);
  // With both strips and a grid, faces come from the strips (starting at vertex 0), not from the
  // grid (starting at 3).
  EXPECT_EQ(mesh.faces[0][0], 0);
}

TEST(TriMeshStrips, LayoutsConvertBothWaysAndUnpackWithAlternatingWinding) {
  TriMesh mesh;
  mesh.vertices.assign(7, V3(1, 2, 3));
  const std::vector<int> prefixed = {3, 0, 1, 2, 4, 3, 4, 5, 6};
  const std::vector<int> terminated = {0, 1, 2, -1, 3, 4, 5, 6, -1};
  mesh.strips = prefixed;
  // Layout 0 is length-prefixed and 1 is -1-terminated; asking for the current layout changes
  // nothing.
  meshlib::set_strip_layout(&mesh, 0);
  EXPECT_EQ(mesh.strips, prefixed);
  meshlib::set_strip_layout(&mesh, 1);
  EXPECT_EQ(mesh.strips, terminated);
  meshlib::set_strip_layout(&mesh, 1);
  EXPECT_EQ(mesh.strips, terminated);
  meshlib::set_strip_layout(&mesh, 0);
  EXPECT_EQ(mesh.strips, prefixed);

  MeshMessages messages;
  meshlib::strips_to_faces(&mesh);
  ASSERT_EQ(mesh.faces.size(), 3u);
  // The 4-vertex strip 3, 4, 5, 6 gives (3, 4, 5) and then (5, 4, 6), with the second triangle's
  // first two corners swapped.
  const int expected[3][3] = {{0, 1, 2}, {3, 4, 5}, {5, 4, 6}};
  for (int f = 0; f < 3; f++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(mesh.faces[f][k], expected[f][k]);
  EXPECT_EQ(messages.progress(), "Unpacking triangle strips... Done.\n  3 triangles\n");
  // Unpacking leaves the strips in the length-prefixed layout.
  EXPECT_EQ(mesh.strips, prefixed);
}

TEST(TriMeshStrips, MalformedCountsStopTheUnpackingInsideTheList) {
  TriMesh mesh;
  mesh.vertices.assign(3, V3(1, 2, 3));
  // The count 50 runs past the list's end: the first strip's face is kept and unpacking stops
  // there.
  mesh.strips = {3, 0, 1, 2, 50, 0, 1};
  meshlib::strips_to_faces(&mesh);
  EXPECT_EQ(mesh.faces.size(), 1u);
  mesh.faces.clear();
  // A negative count gives no faces at all.
  mesh.strips = {-4, 0, 1, 2};
  meshlib::strips_to_faces(&mesh);
  EXPECT_TRUE(mesh.faces.empty());
}

TEST(TriMeshGrid, CellsSplitAlongTheShorterDiagonalAndDropMissingSamples) {
  struct Case {
    const char* name;
    std::vector<V3> positions;  // ll, lr, ul, ur
    std::vector<int> grid;
    std::vector<std::array<int, 3>> faces;
  };
  const std::vector<Case> cases = {
      {"tie takes lr-ul", {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1), V3(1, 1, 1)}, {0, 1, 2, 3},
       {{0, 1, 2}, {1, 3, 2}}},
      {"shorter ll-ur", {V3(0, 0, 1), V3(2, 0, 1), V3(-1, 1, 1), V3(1, 1, 1)}, {0, 1, 2, 3},
       {{0, 1, 3}, {0, 3, 2}}},
      {"ur missing", {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1), V3(1, 1, 1)}, {0, 1, 2, -1},
       {{0, 1, 2}}},
      {"vertex at origin is no sample", {V3(0, 0, 0), V3(1, 0, 1), V3(0, 1, 1), V3(1, 1, 1)},
       {0, 1, 2, 3}, {{1, 3, 2}}},
      {"index beyond the vertices is no sample", {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1)},
       {0, 1, 2, 9}, {{0, 1, 2}}},
      {"two missing", {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1), V3(1, 1, 1)}, {0, -1, 2, -1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh mesh;
    mesh.vertices = c.positions;
    mesh.num_cols = mesh.num_rows = 2;
    mesh.range_grid = c.grid;
    meshlib::grid_to_faces(&mesh, false);
    ASSERT_EQ(mesh.faces.size(), c.faces.size());
    for (std::size_t f = 0; f < c.faces.size(); f++)
      for (int k = 0; k < 3; k++) EXPECT_EQ(mesh.faces[f][k], c.faces[f][k]);
  }
}

TEST(TriMeshGrid, GridNotMatchingItsSizeGivesNoFaces) {
  TriMesh mesh;
  mesh.vertices.assign(4, V3(1, 1, 1));
  mesh.num_cols = 3;
  mesh.num_rows = 2;
  mesh.range_grid = {0, 1, 2, 3};
  meshlib::grid_to_faces(&mesh, false);
  // The grid has 4 entries where 3 x 2 = 6 are needed, so no faces are made.
  EXPECT_TRUE(mesh.faces.empty());
}

TEST(TriMeshMessages, LevelZeroDropsProgressButNotErrors) {
  MeshMessages messages;
  meshlib::set_message_level(0);
  meshlib::progress_printf("step %d\n", 1);
  meshlib::error_printf("bad %s\n", "thing");
  // Level 0 drops progress text, while errors are still recorded.
  EXPECT_EQ(messages.progress(), "");
  EXPECT_EQ(messages.errors(), "bad thing\n");
  meshlib::set_message_level(2);
  meshlib::progress_printf("step %d\n", 2);
  EXPECT_EQ(messages.progress(), "step 2\n");
}

TEST(TriMeshMessages, LongTextsAreCutTo1023Bytes) {
  MeshMessages messages;
  const std::string longText(2000, 'x');
  meshlib::progress_printf("%s", longText.c_str());
  meshlib::error_printf("%s", longText.c_str());
  // Both outputs keep only the first 1023 bytes of a 2000-byte text.
  EXPECT_EQ(messages.progress(), std::string(1023, 'x'));
  EXPECT_EQ(messages.errors(), std::string(1023, 'x'));
}

TEST(TriMeshMessages, WithoutHookTextsGoToStandardError) {
  testing::internal::CaptureStderr();
  meshlib::progress_printf("Reading %s... ", "a.ply");
  meshlib::error_printf("Unknown file type.\n");
  // With no MeshMessages object alive, both texts go to stderr in call order.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reading a.ply... Unknown file type.\n");
}
