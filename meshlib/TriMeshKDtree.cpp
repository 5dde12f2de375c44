// Point k-d tree: build, nearest point, nearest to a line, k nearest; cell pool.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>

#include "meshlib/KDtree.h"

namespace meshlib {

namespace {
// Each pool refill takes one block of this many bytes and cuts it into 4088/item_size items.
constexpr std::size_t kPoolBlockBytes = 4088;

// Built by static initialisation, before any tree; never destroyed.
CellPool cell_pool(sizeof(PointKdTree::Cell));

float distance_sq(const float* a, const float* b) {
  return square_of(a[0] - b[0]) + square_of(a[1] - b[1]) + square_of(a[2] - b[2]);
}

// Squared distance from q to the line through p along u, computed as |q-p|² minus the square of
// (q-p)·u; u must be unit length. Example: p at the origin, u=(1,0,0) and q=(3,4,0) give 25-9=16.
float line_distance_sq(const float* q, const float* p, const float* u) {
  const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
  return (dx * dx + dy * dy + dz * dz) - square_of(dx * u[0] + dy * u[1] + dz * u[2]);
}

// Max-heap order: by distance, then by address.
bool candidate_less(const std::pair<float, const float*>& a,
                    const std::pair<float, const float*>& b) {
  // Equal distances are ordered by address, so any two distinct candidates compare strictly.
  if (a.first != b.first) return a.first < b.first;
  return std::less<const float*>()(a.second, b.second);
}
}  // namespace

// Only requests of the pool's item size use the free list; any other size goes to the global
// operator new.
void* CellPool::allocate(std::size_t size) {
  if (size != item_size_) return ::operator new(size);
  if (!free_list_) refill();
  Link* item = free_list_;
  free_list_ = item->next;
  return item;
}

// Items are linked in address order; the block itself is never handed back to the system.
void CellPool::refill() {
  const std::size_t count = kPoolBlockBytes / item_size_;
  char* block = static_cast<char*>(::operator new(count* item_size_));
  for (std::size_t i = 0; i < count; i++) {
    Link* item = reinterpret_cast<Link*>(block + i * item_size_);
    item->next = i + 1 < count ? reinterpret_cast<Link*>(block + (i + 1) * item_size_) : nullptr;
  }
  free_list_ = reinterpret_cast<Link*>(block);
}

// Pooled items go back on the free list; size must be the one passed to allocate so that the item
// returns to the right place.
void CellPool::release(void* item, std::size_t size) {
  if (!item) return;
  if (size != item_size_) {
    ::operator delete(item);
    return;
  }
  Link* link = static_cast<Link*>(item);
  link->next = free_list_;
  free_list_ = link;
}

void* PointKdTree::Cell::operator new(std::size_t size) { return cell_pool.allocate(size); }

void PointKdTree::Cell::operator delete(void* item, std::size_t size) {
  cell_pool.release(item, size);
}

// A leaf holds up to kLeafCapacity point addresses; otherwise count is 0, marking an inner cell
// whose center and radius give the sphere around its points' box, split on the axis of largest
// extent.
PointKdTree::Cell::Cell(const float** pts, std::size_t n) {
  if (n <= kLeafCapacity) {
    count = static_cast<int>(n);
    for (std::size_t i = 0; i < n; i++) points[i] = pts[i];
    return;
  }
  count = 0;
  float lo[3] = {pts[0][0], pts[0][1], pts[0][2]};
  float hi[3] = {pts[0][0], pts[0][1], pts[0][2]};
  for (std::size_t i = 1; i < n; i++) {
    for (int a = 0; a < 3; a++) {
      if (pts[i][a] < lo[a]) lo[a] = pts[i][a];
      if (pts[i][a] > hi[a]) hi[a] = pts[i][a];
    }
  }
  for (int a = 0; a < 3; a++) split.center[a] = (lo[a] + hi[a]) * 0.5f;
  const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  split.radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
  // Ties go to the later axis: dx=dy=5 and dz=1 pick axis 1.
  if (dx > dy && dx > dz)
    split.axis = 0;
  else if (dy > dz)
    split.axis = 1;
  else
    split.axis = 2;

  const int axis = split.axis;
  const float value = split.center[axis];
  // Hoare partition; the cursors are kept inside the array so that a split value
  // outside the coordinates (overflow, NaN) cannot run them off its ends.
  std::ptrdiff_t left = 0, right = static_cast<std::ptrdiff_t>(n) - 1;
  for (;;) {
    while (left < static_cast<std::ptrdiff_t>(n) && pts[left][axis] < value) left++;
    while (right >= 0 && pts[right][axis] > value) right--;
    if (left >= right) break;
    std::swap(pts[left], pts[right]);
    left++;
    right--;
  }
  std::size_t low = static_cast<std::size_t>(left);
  // Neither side may be empty: a lowest point can always join the low side and a
  // highest one the high side.
  if (low == 0) {
    std::iter_swap(pts, std::min_element(pts, pts + n, [axis](const float* a, const float* b) {
                     return a[axis] < b[axis];
                   }));
    low = 1;
  } else if (low >= n) {
    std::iter_swap(pts + n - 1,
                   std::max_element(pts, pts + n, [axis](const float* a, const float* b) {
                     return a[axis] < b[axis];
                   }));
    low = n - 1;
  }
  // Both children share the reordered address array, as [0, low) and [low, n).
  split.children[0] = new Cell(pts, low);
  split.children[1] = new Cell(pts + low, n - low);
}

// Only inner cells own children; deleting them recurses down and returns every cell to the pool.
PointKdTree::Cell::~Cell() {
  if (count) return;
  delete split.children[0];
  delete split.children[1];
}

// A leaf point replaces the best when it is closer, and only then is the filter asked. An inner
// cell is skipped when its bounding ball lies no nearer than the best distance.
void PointKdTree::Cell::search_nearest(Query& q) const {
  if (count) {
    for (int i = 0; i < count; i++) {
      const float d2 = distance_sq(points[i], q.point);
      if (d2 < q.best_distance_sq && (!q.filter || (*q.filter)(points[i]))) {
        q.best = points[i];
        q.best_distance_sq = d2;
        q.best_distance = std::sqrt(d2);
      }
    }
    return;
  }
  if (distance_sq(split.center, q.point) >= square_of(split.radius + q.best_distance)) return;
  const float diff = split.center[split.axis] - q.point[split.axis];
  // The query's own side of the split is searched first, and the other side only if the split
  // plane lies within the best distance.
  if (diff >= 0.0f) {
    split.children[0]->search_nearest(q);
    if (diff < q.best_distance) split.children[1]->search_nearest(q);
  } else {
    split.children[1]->search_nearest(q);
    if (q.best_distance > -diff) split.children[0]->search_nearest(q);
  }
}

// candidates is a max-heap of (distance, point) capped at k, with the farthest kept point at the
// front. A point joins while fewer than k are held or when it is nearer than the bound, which then
// becomes the farthest kept distance.
void PointKdTree::Cell::search_k_nearest(Query& q) const {
  if (count) {
    for (int i = 0; i < count; i++) {
      const float d2 = distance_sq(points[i], q.point);
      if (!(d2 < q.best_distance_sq || q.candidates.size() < q.k)) continue;
      if (q.filter && !(*q.filter)(points[i])) continue;
      q.candidates.emplace_back(std::sqrt(d2), points[i]);
      std::push_heap(q.candidates.begin(), q.candidates.end(), candidate_less);
      if (q.candidates.size() > q.k) {
        std::pop_heap(q.candidates.begin(), q.candidates.end(), candidate_less);
        q.candidates.pop_back();
      }
      q.best_distance = q.candidates.front().first;
      q.best_distance_sq = square_of(q.best_distance);
    }
    return;
  }
  // Cells are pruned only once k candidates are held.
  const bool full = q.candidates.size() >= q.k;
  if (full && distance_sq(split.center, q.point) >= square_of(split.radius + q.best_distance))
    return;
  const float diff = split.center[split.axis] - q.point[split.axis];
  if (diff >= 0.0f) {
    split.children[0]->search_k_nearest(q);
    if (!(q.best_distance <= diff && q.candidates.size() >= q.k))
      split.children[1]->search_k_nearest(q);
  } else {
    split.children[1]->search_k_nearest(q);
    if (!(q.best_distance <= -diff && q.candidates.size() >= q.k))
      split.children[0]->search_k_nearest(q);
  }
}

void PointKdTree::Cell::search_nearest_to_line(Query& q) const {
  if (count) {
    for (int i = 0; i < count; i++) {
      const float d2 = line_distance_sq(points[i], q.point, q.direction);
      if (d2 < q.best_distance_sq && (!q.filter || (*q.filter)(points[i]))) {
        q.best = points[i];
        q.best_distance_sq = d2;
        q.best_distance = std::sqrt(d2);
      }
    }
    return;
  }
  // Past the ball test both children are searched, the side of the split center holding the query
  // first, since a line can cross the split plane.
  if (line_distance_sq(split.center, q.point, q.direction) >=
      square_of(split.radius + q.best_distance))
    return;
  const int first = split.center[split.axis] > q.point[split.axis] ? 0 : 1;
  split.children[first]->search_nearest_to_line(q);
  split.children[1 - first]->search_nearest_to_line(q);
}

// Reads n consecutive xyz triples; leaves keep pointers into this array, so it must stay in place
// while the tree is used.
PointKdTree::PointKdTree(const float* points, std::size_t n) : root_(nullptr) {
  // No points, no cells: every query finds nothing.
  if (n == 0) return;
  std::vector<const float*> addresses(n);
  for (std::size_t i = 0; i < n; i++) addresses[i] = points + 3 * i;
  root_ = new Cell(addresses.data(), n);
}

PointKdTree::PointKdTree(const std::vector<Vec<3, float>>& points)
    : PointKdTree(points.empty() ? nullptr : &points[0][0], points.size()) {}

PointKdTree::~PointKdTree() { delete root_; }

// A maxdist2 of zero or less means no bound was given, and the root's squared radius is used
// instead; for example, radius 1.5 gives 2.25.
float PointKdTree::default_bound_sq(float maxdist2) const {
  if (maxdist2 > 0.0f) return maxdist2;
  // A leaf root has no radius: leave the search unbounded.
  if (!root_ || root_->count) return std::numeric_limits<float>::infinity();
  return square_of(root_->split.radius);
}

// Returns a pointer into the points the tree was built on, or null when no point within the bound
// passes the filter.
const float* PointKdTree::nearest_point(const float* p, float maxdist2, Filter* filter) const {
  if (!root_) return nullptr;
  Query q;
  q.point = p;
  q.best_distance_sq = default_bound_sq(maxdist2);
  q.best_distance = std::sqrt(q.best_distance_sq);
  q.filter = filter;
  root_->search_nearest(q);
  return q.best;
}

const float* PointKdTree::nearest_to_line(const float* p, const float* dir, float maxdist2,
                                          Filter* filter) const {
  if (!root_) return nullptr;
  // Normalises dir because line_distance_sq needs a unit direction.
  const float scale = 1.0f / std::sqrt(square_of(dir[0]) + square_of(dir[1]) + square_of(dir[2]));
  const float unit[3] = {dir[0] * scale, dir[1] * scale, dir[2] * scale};
  Query q;
  q.point = p;
  q.direction = unit;
  q.best_distance_sq = default_bound_sq(maxdist2);
  q.best_distance = std::sqrt(q.best_distance_sq);
  q.filter = filter;
  root_->search_nearest_to_line(q);
  return q.best;
}

// sort_heap leaves candidates in increasing distance, so knn[0] is the nearest; knn holds fewer
// than k entries when fewer points qualify.
void PointKdTree::k_nearest(std::vector<const float*>& knn, int k, const float* p, float maxdist2,
                            Filter* filter) const {
  knn.clear();
  if (k < 1 || !root_) return;
  Query q;
  q.point = p;
  q.best_distance_sq = default_bound_sq(maxdist2);
  q.best_distance = std::sqrt(q.best_distance_sq);
  q.filter = filter;
  q.k = static_cast<std::size_t>(k);
  // One extra slot, because each push comes before the pop that trims the heap back to k.
  q.candidates.reserve(q.k + 1);
  root_->search_k_nearest(q);
  std::sort_heap(q.candidates.begin(), q.candidates.end(), candidate_less);
  knn.resize(q.candidates.size());
  for (std::size_t i = 0; i < q.candidates.size(); i++) knn[i] = q.candidates[i].second;
}

}  // namespace meshlib
