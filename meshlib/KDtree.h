// A k-d tree over 3-D points held by address, with its pool of cells.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "meshlib/TriMesh.h"

namespace meshlib {

// Fixed-size items on a free list, taken from blocks that are never given back.
class CellPool {
 public:
  constexpr explicit CellPool(std::size_t item_size) : item_size_(item_size), free_list_(nullptr) {}
  // Other sizes go to the global operator new and delete.
  void* allocate(std::size_t size);
  void release(void* item, std::size_t size);
  void refill();

 private:
  struct Link {
    Link* next;
  };
  std::size_t item_size_;
  Link* free_list_;
};

class PointKdTree {
 public:
  // Accepts or rejects a candidate point.
  struct Filter {
    virtual bool operator()(const float* point) const = 0;
    virtual ~Filter() = default;
  };

  struct Cell;
  struct Query;

  // n >= 1 points stored as consecutive x, y, z triples.
  PointKdTree(const float* points, std::size_t n);
  explicit PointKdTree(const std::vector<Vec<3, float>>& points);
  ~PointKdTree();
  PointKdTree(const PointKdTree&) = delete;
  PointKdTree& operator=(const PointKdTree&) = delete;

  // A maxdist2 of 0 or less means no bound beyond the tree's own extent.
  const float* nearest_point(const float* p, float maxdist2 = 0.0f, Filter* filter = nullptr) const;
  const float* nearest_to_line(const float* p, const float* dir, float maxdist2 = 0.0f,
                               Filter* filter = nullptr) const;
  // Up to k accepted points, nearest first.
  void k_nearest(std::vector<const float*>& knn, int k, const float* p, float maxdist2 = 0.0f,
                 Filter* filter = nullptr) const;

  struct Cell {
    static constexpr int kLeafCapacity = 8;

    // Builds over pts[0..n), reordering that array.
    Cell(const float** pts, std::size_t n);
    ~Cell();
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* item, std::size_t size);

    void search_nearest(Query& q) const;
    void search_k_nearest(Query& q) const;
    void search_nearest_to_line(Query& q) const;

    int count;  // points held by a leaf, 0 for an inner cell
    union {
      const float* points[kLeafCapacity];
      struct {
        float center[3];
        float radius;
        int axis;
        Cell* children[2];
      } split;
    };
  };

  struct Query {
    const float* point = nullptr;
    const float* direction = nullptr;
    const float* best = nullptr;
    float best_distance = 0.0f;
    float best_distance_sq = 0.0f;
    Filter* filter = nullptr;
    std::size_t k = 0;
    std::vector<std::pair<float, const float*>> candidates;
  };

 private:
  float default_bound_sq(float maxdist2) const;

  Cell* root_;
};

}  // namespace meshlib
