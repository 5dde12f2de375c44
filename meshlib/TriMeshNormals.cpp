// Per-vertex normals from strips, faces or local plane fits; 3x3 eigen-solver.
#include <cmath>
#include <utility>
#include <vector>

#include "meshlib/KDtree.h"
#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
// Neighbours asked of the tree per vertex, the vertex itself included.
constexpr int kPlaneFitNeighbours = 6;
// Bound on shifted QL sweeps per eigenvalue: finite input converges in a few,
// NaN input never would.
constexpr int kMaxQlIterations = 100;

Vec<3, float>& add_to(Vec<3, float>& a, const Vec<3, float>& b) {
  a[0] += b[0];
  a[1] += b[1];
  a[2] += b[2];
  return a;
}

Vec<3, float> negated(const Vec<3, float>& v) { return Vec<3, float>(-v[0], -v[1], -v[2]); }

bool is_vertex(int index, int nv) { return index >= 0 && index < nv; }

// Adds the corners' shares of one triangle; flip swaps the cross product's order.
void accumulate_triangle(TriMesh* mesh, int i0, int i1, int i2, bool flip) {
  const int nv = static_cast<int>(mesh->vertices.size());
  // A corner that names no vertex would index out of the arrays.
  if (!is_vertex(i0, nv) || !is_vertex(i1, nv) || !is_vertex(i2, nv)) return;
  const Vec<3, float>& p0 = mesh->vertices[i0];
  const Vec<3, float>& p1 = mesh->vertices[i1];
  const Vec<3, float>& p2 = mesh->vertices[i2];
  const Vec<3, float> a = vec_sub(p0, p1), b = vec_sub(p1, p2), c = vec_sub(p2, p0);
  const float l2a = vec_length_sq(a), l2b = vec_length_sq(b), l2c = vec_length_sq(c);
  if (l2a == 0.0f || l2b == 0.0f || l2c == 0.0f) return;
  const Vec<3, float> n = flip ? vec_cross(b, a) : vec_cross(a, b);
  add_to(mesh->normals[i0], vec_scale(1.0f / (l2a * l2c), n));
  add_to(mesh->normals[i1], vec_scale(1.0f / (l2b * l2a), n));
  add_to(mesh->normals[i2], vec_scale(1.0f / (l2c * l2b), n));
}

void accumulate_faces(TriMesh* mesh) {
  for (const TriMesh::Face& f : mesh->faces) accumulate_triangle(mesh, f[0], f[1], f[2], false);
}

// Strips in the length-prefixed layout; a count that is negative or runs past
// the end of the list ends the walk.
void accumulate_strips(TriMesh* mesh) {
  const std::vector<int>& s = mesh->strips;
  std::size_t i = 0;
  while (i < s.size()) {
    const int len = s[i];
    if (len < 0 || static_cast<std::size_t>(len) > s.size() - i - 1) return;
    const std::size_t start = i + 1;
    for (int t = 0; t + 2 < len; t++) {
      const std::size_t p = start + static_cast<std::size_t>(t);
      accumulate_triangle(mesh, s[p], s[p + 1], s[p + 2], t % 2 == 1);
    }
    i = start + static_cast<std::size_t>(len);
  }
}

// The eigenvector of the smallest eigenvalue of the scatter about each vertex
// of its nearest points, turned towards +z.
void fit_planes(TriMesh* mesh) {
  const PointKdTree tree(mesh->vertices);
  const Vec<3, float> reference(0.0f, 0.0f, 1.0f);
  std::vector<const float*> knn;
  for (std::size_t i = 0; i < mesh->vertices.size(); i++) {
    const Vec<3, float>& v = mesh->vertices[i];
    tree.k_nearest(knn, kPlaneFitNeighbours, &v[0]);
    if (knn.size() < 3) {
      progress_printf("Warning: not enough points for vertex %d\n", static_cast<int>(i));
      mesh->normals[i] = reference;
      continue;
    }
    float scatter[3][3] = {};
    for (std::size_t j = 1; j < knn.size(); j++) {
      const Vec<3, float> d = vec_sub(Vec<3, float>(knn[j]), v);
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) scatter[r][c] += d[r] * d[c];
    }
    float eigenvalues[3];
    symmetric_eigen3(scatter, eigenvalues);
    Vec<3, float> normal(scatter[0][0], scatter[1][0], scatter[2][0]);
    if (vec_dot(normal, reference) < 0.0f) normal = negated(normal);
    mesh->normals[i] = normal;
  }
}
}  // namespace

void ensure_normals(TriMesh* mesh) {
  const std::size_t nv = mesh->vertices.size();
  if (mesh->normals.size() == nv) return;
  progress_printf("Computing normals... ");
  mesh->normals.clear();
  mesh->normals.resize(nv);
  if (!mesh->strips.empty()) {
    accumulate_strips(mesh);
  } else {
    ensure_faces(mesh);
    if (!mesh->faces.empty())
      accumulate_faces(mesh);
    else
      fit_planes(mesh);
  }
  for (Vec<3, float>& n : mesh->normals) vec_normalize(n);
  progress_printf("Done.\n");
}

// Householder reduction to tridiagonal form, then the implicit QL method with
// shifts, in float; A becomes the eigenvector matrix.
void symmetric_eigen3(float A[3][3], float d[3]) {
  constexpr int n = 3;
  float e[n];
  for (int j = 0; j < n; j++) {
    d[j] = A[n - 1][j];
    e[j] = 0.0f;
  }

  for (int i = n - 1; i > 0; i--) {
    float scale = 0.0f, h = 0.0f;
    for (int k = 0; k < i; k++) scale += std::fabs(d[k]);
    if (scale == 0.0f) {
      e[i] = d[i - 1];
      for (int j = 0; j < i; j++) {
        d[j] = A[i - 1][j];
        A[i][j] = 0.0f;
        A[j][i] = 0.0f;
      }
    } else {
      const float inverse_scale = 1.0f / scale;
      for (int k = 0; k < i; k++) {
        d[k] = d[k] * inverse_scale;
        h += d[k] * d[k];
      }
      float f = d[i - 1];
      float g = std::sqrt(h);
      if (f > 0.0f) g = -g;
      e[i] = scale * g;
      h = h - f * g;
      d[i - 1] = f - g;
      for (int j = 0; j < i; j++) e[j] = 0.0f;
      for (int j = 0; j < i; j++) {
        f = d[j];
        A[j][i] = f;
        g = e[j] + A[j][j] * f;
        for (int k = j + 1; k <= i - 1; k++) {
          g += A[k][j] * d[k];
          e[k] += A[k][j] * f;
        }
        e[j] = g;
      }
      f = 0.0f;
      const float inverse_h = 1.0f / h;
      for (int j = 0; j < i; j++) {
        e[j] = e[j] * inverse_h;
        f += e[j] * d[j];
      }
      const float hh = f / (h * 2.0f);
      for (int j = 0; j < i; j++) e[j] -= hh * d[j];
      for (int j = 0; j < i; j++) {
        f = d[j];
        g = e[j];
        for (int k = j; k <= i - 1; k++) A[k][j] -= f * e[k] + g * d[k];
        d[j] = A[i - 1][j];
        A[i][j] = 0.0f;
      }
    }
    d[i] = h;
  }

  // Accumulate the transformations.
  for (int i = 0; i < n - 1; i++) {
    A[n - 1][i] = A[i][i];
    A[i][i] = 1.0f;
    const float h = d[i + 1];
    if (h != 0.0f) {
      const float inverse_h = 1.0f / h;
      for (int k = 0; k <= i; k++) d[k] = A[k][i + 1] * inverse_h;
      for (int j = 0; j <= i; j++) {
        float g = 0.0f;
        for (int k = 0; k <= i; k++) g += A[k][i + 1] * A[k][j];
        for (int k = 0; k <= i; k++) A[k][j] -= g * d[k];
      }
    }
    for (int k = 0; k <= i; k++) A[k][i + 1] = 0.0f;
  }
  for (int j = 0; j < n; j++) {
    d[j] = A[n - 1][j];
    A[n - 1][j] = 0.0f;
  }
  A[n - 1][n - 1] = 1.0f;

  // QL iterations on the tridiagonal matrix.
  for (int i = 1; i < n; i++) e[i - 1] = e[i];
  e[n - 1] = 0.0f;
  float f = 0.0f, tst1 = 0.0f;
  const float eps = 1.1920929e-07f;  // 2^-23
  for (int l = 0; l < n; l++) {
    tst1 = std::fmax(tst1, std::fabs(d[l]) + std::fabs(e[l]));
    int m = l;
    // Stops at the last index at the latest, also when a NaN defeats the test.
    while (m < n - 1 && !(std::fabs(e[m]) <= eps * tst1)) m++;
    if (m > l) {
      int iterations = 0;
      do {
        float g = d[l];
        float p = (d[l + 1] - g) / (e[l] + e[l]);
        float r = static_cast<float>(std::hypot(double(p), 1.0));
        if (p < 0.0f) r = -r;
        d[l] = e[l] / (p + r);
        d[l + 1] = e[l] * (p + r);
        const float dl1 = d[l + 1];
        float h = g - d[l];
        for (int i = l + 2; i < n; i++) d[i] -= h;
        f += h;

        p = d[m];
        float c = 1.0f, c2 = 1.0f, c3 = 1.0f;
        const float el1 = e[l + 1];
        float s = 0.0f, s2 = 0.0f;
        for (int i = m - 1; i >= l; i--) {
          c3 = c2;
          c2 = c;
          s2 = s;
          g = c * e[i];
          h = c * p;
          r = static_cast<float>(std::hypot(double(p), double(e[i])));
          e[i + 1] = s * r;
          s = e[i] / r;
          c = p / r;
          p = c * d[i] - s * g;
          d[i + 1] = h + s * (c * g + s * d[i]);
          for (int k = 0; k < n; k++) {
            h = A[k][i + 1];
            A[k][i + 1] = s * A[k][i] + c * h;
            A[k][i] = c * A[k][i] - s * h;
          }
        }
        p = -s * s2 * c3 * el1 * e[l] / dl1;
        e[l] = s * p;
        d[l] = c * p;
      } while (std::fabs(e[l]) > eps * tst1 && ++iterations < kMaxQlIterations);
    }
    d[l] = d[l] + f;
    e[l] = 0.0f;
  }

  // Ascending eigenvalues, the columns following.
  for (int i = 0; i < n - 1; i++) {
    int k = i;
    for (int j = i + 1; j < n; j++)
      if (d[j] < d[k]) k = j;
    if (k != i) {
      std::swap(d[i], d[k]);
      for (int j = 0; j < n; j++) std::swap(A[j][i], A[j][k]);
    }
  }
}

}  // namespace meshlib
