// Mesh statistics, corner and dihedral angles, and the typical edge length.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
// A float value of pi, used to place dihedral angles around a half turn.
constexpr float kPi = 3.1415927f;
// The upper bound on how many faces typical_edge_length samples.
constexpr std::size_t kMaxEdgeSamples = 333;

// Face-sampling generator: one sequence for the whole process, never reset.
std::uint32_t sample_state = 0;

Vec<3, float> vec_add(const Vec<3, float>& a, const Vec<3, float>& b) {
  return Vec<3, float>(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}

// atan2 of the cross product's length and the dot product gives the angle in [0, pi] without
// normalizing either vector. Two zero vectors give atan2(0, 0), which is 0.
float vec_angle(const Vec<3, float>& a, const Vec<3, float>& b) {
  return std::atan2(vec_length(vec_cross(a, b)), vec_dot(a, b));
}

float vec_distance(const Vec<3, float>& a, const Vec<3, float>& b) {
  return std::sqrt(vec_distance_sq(a, b));
}

// Bounds check on a face index and a 0-to-2 index within it, used both for corners and for edges.
bool is_face_corner(const TriMesh* mesh, int face, int corner) {
  return face >= 0 && static_cast<std::size_t>(face) < mesh->faces.size() && corner >= 0 &&
         corner < 3;
}

// A plain float sum in vector order; an empty vector gives 0.
float sum_of(const std::vector<float>& values) {
  float sum = 0.0f;
  for (float v : values) sum += v;
  return sum;
}

// The value that an ascending order would put at index k.
float select_at(std::vector<float>& values, std::size_t k) {
  // nth_element partially reorders values in place, so callers must not depend on the order
  // afterwards. k must be less than the size.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// Appends one value per measured item to values. The result is false only for a kind that none of
// the cases handles.
bool gather_values(TriMesh* mesh, MeasureKind kind, std::vector<float>& values) {
  switch (kind) {
    case MeasureKind::valence: {
      ensure_adjacent_vertices(mesh);
      const std::vector<std::vector<int>>& adjacent = mesh->adjacent_vertices;
      // Without faces there are no neighbour lists: every valence is 0.
      for (std::size_t i = 0; i < mesh->vertices.size(); i++)
        values.push_back(i < adjacent.size() ? static_cast<float>(adjacent[i].size()) : 0.0f);
      return true;
    }
    case MeasureKind::face_area:
      ensure_faces(mesh);
      for (std::size_t i = 0; i < mesh->faces.size(); i++)
        values.push_back(vec_length(face_normal(mesh, static_cast<int>(i))));
      return true;
    case MeasureKind::corner_angle:
      ensure_faces(mesh);
      for (std::size_t i = 0; i < mesh->faces.size(); i++) {
        // Three corners per face, so 10 faces give 30 values.
        for (int j = 0; j < 3; j++) values.push_back(angle_at_corner(mesh, static_cast<int>(i), j));
      }
      return true;
    case MeasureKind::dihedral_angle:
      ensure_opposite_faces(mesh);
      for (std::size_t i = 0; i < mesh->opposite_faces.size(); i++) {
        for (int j = 0; j < 3; j++) {
          // Edges with no face across them (-1) are skipped, so boundary edges contribute no
          // dihedral angle.
          if (mesh->opposite_faces[i][j] >= 0)
            values.push_back(edge_dihedral_angle(mesh, static_cast<int>(i), j));
        }
      }
      return true;
    case MeasureKind::edge_length:
      ensure_faces(mesh);
      for (const TriMesh::Face& f : mesh->faces) {
        // Each face measures its own three edges, so an edge shared by two faces is measured once
        // for each of them.
        for (int m = 0; m < 3; m++)
          values.push_back(vec_distance(mesh->vertices[f[m]], mesh->vertices[f[(m + 1) % 3]]));
      }
      return true;
    case MeasureKind::x:
    case MeasureKind::y:
    case MeasureKind::z: {
      // The axis is the offset from x, which takes y and z to come directly after x in
      // MeasureKind.
      const int axis = static_cast<int>(kind) - static_cast<int>(MeasureKind::x);
      for (const Vec<3, float>& p : mesh->vertices) values.push_back(p[axis]);
      return true;
    }
  }
  return false;
}

// Several cases overwrite values: mean_abs takes absolute values, rms and stdev square them, and
// median reorders them. values must be non-empty, which mesh_statistic checks, because min_element
// and max_element would otherwise return end.
float reduce_values(std::vector<float>& values, ReduceOp op) {
  const float n = static_cast<float>(values.size());
  switch (op) {
    case ReduceOp::min:
      return *std::min_element(values.begin(), values.end());
    case ReduceOp::max:
      return *std::max_element(values.begin(), values.end());
    case ReduceOp::mean:
      return sum_of(values) / n;
    case ReduceOp::mean_abs:
      for (float& v : values) {
        if (v < 0.0f) v = -v;
      }
      return sum_of(values) / n;
    case ReduceOp::rms:
      for (float& v : values) v = square_of(v);
      return std::sqrt(sum_of(values) / n);
    case ReduceOp::median: {
      const std::size_t half = values.size() / 2;
      // An odd size takes the middle element. An even size averages the two middle ranks; for
      // example size 4 gives half = 2 and averages the elements of ranks 1 and 2.
      if (values.size() % 2 == 1) return select_at(values, half);
      const float a = select_at(values, half - 1);
      const float b = select_at(values, half);
      return 0.5f * (a + b);
    }
    case ReduceOp::stdev: {
      // This divides by n, not n - 1, so it is the population deviation of the values.
      const float mean = sum_of(values) / n;
      for (float& v : values) v = square_of(v - mean);
      return std::sqrt(sum_of(values) / n);
    }
    case ReduceOp::total:
      return sum_of(values);
  }
  return 0.0f;
}
}  // namespace

// Returns the median length of the edges of sampled faces. Squared lengths are compared and the
// square root is taken once at the end, which is valid because sqrt keeps order. For example 10
// faces give 5 samples and 15 lengths, of which the one at index 7 is chosen. 1000 faces are
// capped at 333 samples.
float typical_edge_length(TriMesh* mesh) {
  ensure_faces(mesh);
  const std::size_t nf = mesh->faces.size();
  if (nf == 0) return 0.0f;
  // Half the faces, at most 333; a lone face is measured itself.
  const std::size_t nsamples = std::max<std::size_t>(1, std::min(kMaxEdgeSamples, nf / 2));
  std::vector<float> lengths_sq;
  lengths_sq.reserve(3 * nsamples);
  for (std::size_t k = 0; k < nsamples; k++) {
    // A linear congruential step; unsigned arithmetic wraps it modulo 2^32. The state persists
    // across calls, so repeated calls on the same mesh can sample different faces and return
    // different values.
    sample_state = sample_state * 1664525u + 1013904223u;
    // Faces are drawn with replacement, so one face can be sampled more than once.
    const TriMesh::Face& f = mesh->faces[sample_state % static_cast<std::uint32_t>(nf)];
    const Vec<3, float>& p0 = mesh->vertices[f[0]];
    const Vec<3, float>& p1 = mesh->vertices[f[1]];
    const Vec<3, float>& p2 = mesh->vertices[f[2]];
    lengths_sq.push_back(vec_distance_sq(p0, p1));
    lengths_sq.push_back(vec_distance_sq(p1, p2));
    lengths_sq.push_back(vec_distance_sq(p2, p0));
  }
  return std::sqrt(select_at(lengths_sq, lengths_sq.size() / 2));
}

// Returns 0 when the kind is unhandled or produced no values, such as a face statistic on a mesh
// without faces.
float mesh_statistic(TriMesh* mesh, ReduceOp op, MeasureKind kind) {
  std::vector<float> values;
  if (!gather_values(mesh, kind, values) || values.empty()) return 0.0f;
  return reduce_values(values, op);
}

float angle_at_corner(TriMesh* mesh, int face, int corner) {
  // Faces are built only when none exist yet.
  if (mesh->faces.empty()) ensure_faces(mesh);
  if (!is_face_corner(mesh, face, corner)) return 0.0f;
  const TriMesh::Face& f = mesh->faces[face];
  const Vec<3, float>& p0 = mesh->vertices[f[corner]];
  // a and b run from the corner to the two other vertices of the face, so the result is the
  // interior angle at that corner in radians.
  const Vec<3, float> a = vec_sub(mesh->vertices[f[(corner + 1) % 3]], p0);
  const Vec<3, float> b = vec_sub(mesh->vertices[f[(corner + 2) % 3]], p0);
  const float lengths = vec_length(a) * vec_length(b);
  // A zero-length edge leaves the angle undefined: report 0.
  if (!(lengths > 0.0f)) return 0.0f;
  // Rounding can push the cosine just past +-1.
  const float cosine = std::min(1.0f, std::max(-1.0f, vec_dot(a, b) / lengths));
  return std::acos(cosine);
}

// The edge index names the corner opposite the edge. The result lies in [0, 2*pi] and is exactly
// pi when the two faces are coplanar; it is 0 for an out-of-range index or a boundary edge.
float edge_dihedral_angle(TriMesh* mesh, int face, int edge) {
  if (mesh->opposite_faces.empty()) ensure_opposite_faces(mesh);
  if (!is_face_corner(mesh, face, edge) ||
      static_cast<std::size_t>(face) >= mesh->opposite_faces.size())
    return 0.0f;
  const int other = mesh->opposite_faces[face][edge];
  if (other < 0) return 0.0f;
  const Vec<3, float> mynorm = face_normal(mesh, face);
  const Vec<3, float> othernorm = face_normal(mesh, other);
  // This is the angle between the two faces' normals, 0 for coplanar faces.
  const float angle = vec_angle(mynorm, othernorm);
  const TriMesh::Face& f = mesh->faces[face];
  const Vec<3, float>& q0 = mesh->vertices[f[edge]];
  const Vec<3, float>& q1 = mesh->vertices[f[(edge + 1) % 3]];
  const Vec<3, float>& q2 = mesh->vertices[f[(edge + 2) % 3]];
  // From the corner opposite the edge to the edge's middle.
  const Vec<3, float> towards = vec_sub(vec_scale(0.5f, vec_add(q1, q2)), q0);
  // The sign tells on which side of the other face's normal the vector from q0 towards the shared
  // edge points, and so whether the normal angle is added to pi or taken from it.
  return vec_dot(towards, othernorm) < 0.0f ? kPi + angle : kPi - angle;
}

}  // namespace meshlib
