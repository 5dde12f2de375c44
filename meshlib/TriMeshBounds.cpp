// The bounding box and the smallest enclosing sphere of the vertices.
#include <cmath>

#include "meshlib/TriMesh.h"

namespace meshlib {

// The first point after the box is marked invalid sets both corners; each later point widens min
// and max coordinate by coordinate.
void TriMesh::Bounds::extend(const Vec<3, float>& point) {
  if (!valid) {
    min = max = point;
    valid = true;
    return;
  }
  // Written so that a NaN coordinate leaves the box as it is.
  for (int i = 0; i < 3; i++) {
    if (min[i] > point[i]) min[i] = point[i];
    if (max[i] < point[i]) max[i] = point[i];
  }
}

// Computed once and cached on the mesh; without vertices the box stays invalid.
void ensure_bounds(TriMesh* mesh) {
  if (mesh->vertices.empty() || mesh->bounds.valid) return;
  progress_printf("Computing bounding box... ");
  for (const Vec<3, float>& v : mesh->vertices) mesh->bounds.extend(v);
  const TriMesh::Bounds& b = mesh->bounds;
  progress_printf("Done.\n  x = %g .. %g, y = %g .. %g, z = %g .. %g\n", b.min[0], b.max[0],
                  b.min[1], b.max[1], b.min[2], b.max[2]);
}

void ensure_enclosing_sphere(TriMesh* mesh) {
  if (mesh->vertices.empty() || mesh->enclosing_sphere.valid) return;
  progress_printf("Computing bounding sphere... ");
  EnclosingBall ball;
  ball.add_points(mesh->vertices.begin(), mesh->vertices.end());
  ball.solve(true);
  TriMesh::Sphere& s = mesh->enclosing_sphere;
  s.center = ball.ball_center();
  // The solver works with squared radii, hence the square root when caching the result.
  s.radius = std::sqrt(ball.ball_radius_sq());
  s.valid = true;
  progress_printf("Done.\n  center = (%g, %g, %g), radius = %g\n", s.center[0], s.center[1],
                  s.center[2], s.radius);
}

// A squared radius of -1 makes outside_by report every point as outside the empty ball, since its
// result is then the squared distance plus one.
void EnclosingBall::Support::clear_support() {
  count = 0;
  centers[0][0] = centers[0][1] = centers[0][2] = 0.0f;
  current_center = centers[0];
  current_squared_radius = -1.0f;
}

// Grows the support by one point and recomputes the smallest ball whose boundary passes through
// every support point. Example: p=(0,0,0) first gives center p and squared radius 0; then
// q=(2,0,0) gives d=(2,0,0), weight 8, excess 4, step 0.5, center (1,0,0) and squared radius
// 0+2*0.5=1.
bool EnclosingBall::Support::add_support(const Vec<3, float>& p) {
  const std::size_t m = count;
  if (m >= 4) return false;  // four points already fix the ball
  if (m == 0) {
    for (int i = 0; i < 3; i++) origin[i] = centers[0][i] = p[i];
    squared_radii[0] = 0.0f;
  } else {
    float* d = directions[m];
    for (int i = 0; i < 3; i++) d[i] = p[i] - origin[i];
    // Reduce the new direction against the earlier ones.
    for (std::size_t k = 1; k < m; k++) {
      float dot = 0.0f;
      for (int i = 0; i < 3; i++) dot += directions[k][i] * d[i];
      projections[m][k] = dot * (2.0f / weights[k]);
    }
    for (std::size_t k = 1; k < m; k++) {
      for (int i = 0; i < 3; i++) d[i] -= projections[m][k] * directions[k][i];
    }
    float length_sq = 0.0f;
    for (int i = 0; i < 3; i++) length_sq += square_of(d[i]);
    weights[m] = 2.0f * length_sq;
    // Relative test: a nearly dependent point would make the step blow up.
    if (weights[m] < 1e-13f * current_squared_radius) return false;
    float excess = -squared_radii[m - 1];
    for (int i = 0; i < 3; i++) excess += square_of(p[i] - centers[m - 1][i]);
    steps[m] = excess / weights[m];
    for (int i = 0; i < 3; i++) centers[m][i] = centers[m - 1][i] + steps[m] * d[i];
    squared_radii[m] = squared_radii[m - 1] + (0.5f * excess) * steps[m];
  }
  current_center = centers[m];
  current_squared_radius = squared_radii[m];
  count = m + 1;
  return true;
}

void EnclosingBall::Support::remove_support() {
  // The current ball stays: it is the one the last step found.
  if (count > 0) count--;
}

// Positive exactly when p lies outside the current ball; the value is squared distance minus
// squared radius, not a length.
float EnclosingBall::Support::outside_by(const Vec<3, float>& p) const {
  float excess = -current_squared_radius;
  for (int i = 0; i < 3; i++) excess += square_of(p[i] - current_center[i]);
  return excess;
}

void EnclosingBall::solve(bool pivoting) {
  support.clear_support();
  support_end = points.begin();
  if (pivoting) {
    solve_pivoting(points.end());
  } else {
    solve_move_to_front(points.end());
  }
}

// Splice keeps list iterators valid; when j was at support_end, the marker steps past it so that j
// stays inside the run at the head.
void EnclosingBall::bring_to_front(Position j) {
  if (support_end == j) ++support_end;
  points.splice(points.begin(), points, j);
}

// Each point before end that lies outside the current ball joins the support, the ball is rebuilt
// from the points in front of it, then the point leaves the support and moves to the head.
void EnclosingBall::solve_move_to_front(Position end) {
  support_end = points.begin();
  if (support.support_count() == 4) return;
  for (Position k = points.begin(); k != end;) {
    // k must step on before j is spliced to the head, or the loop would continue from the head's
    // successor.
    const Position j = k++;
    if (support.outside_by(*j) > 0.0f && support.add_support(*j)) {
      solve_move_to_front(j);
      support.remove_support();
      bring_to_front(j);
    }
  }
}

float EnclosingBall::farthest_outside(Position t, Position end, Position& pivot) const {
  float largest = 0.0f;
  pivot = end;
  for (Position k = t; k != end; ++k) {
    const float excess = support.outside_by(*k);
    if (excess > largest) {
      largest = excess;
      pivot = k;
    }
  }
  return largest;
}

// After the first point alone, the farthest point outside the ball becomes the pivot, the ball is
// rebuilt with it on the boundary and it moves to the head; the loop ends when no point lies
// outside or the squared radius stops growing.
void EnclosingBall::solve_pivoting(Position end) {
  // The first point alone; an empty list has no second position.
  Position t = points.begin();
  if (t != points.end()) ++t;
  solve_move_to_front(t);
  float largest = 0.0f;
  float old_squared_radius = 0.0f;
  do {
    Position pivot;
    largest = farthest_outside(t, end, pivot);
    if (largest > 0.0f) {
      t = support_end;
      if (t == pivot) ++t;
      old_squared_radius = support.squared_radius();
      support.add_support(*pivot);
      solve_move_to_front(support_end);
      support.remove_support();
      bring_to_front(pivot);
    }
  } while (largest > 0.0f && support.squared_radius() > old_squared_radius);
}

}  // namespace meshlib
