// Strip layouts, faces from strips and faces from a range grid.
#include <cstdint>

#include "meshlib/TriMesh.h"

namespace meshlib {

void set_strip_layout(TriMesh* mesh, int layout) {
  std::vector<int>& s = mesh->strips;
  if (s.empty()) return;
  if (layout == 1 && s.back() == -1) return;
  if (layout == 0 && s.back() != -1) return;
  const std::size_t n = s.size();
  if (layout == 1) {
    int remaining = s[0];
    for (std::size_t i = 1; i < n; i++) {
      if (remaining > 0) {
        s[i - 1] = s[i];
        remaining--;
      } else {
        s[i - 1] = -1;
        remaining = s[i];
      }
    }
    s[n - 1] = -1;
  } else {
    int count = 0;
    for (std::size_t k = n - 1; k-- > 0;) {
      if (s[k] == -1) {
        s[k + 1] = count;
        count = 0;
      } else {
        s[k + 1] = s[k];
        count++;
      }
    }
    s[0] = count;
  }
}

namespace {
// Calls visit(strip start, length) for each strip of a length-prefixed list;
// stops at a count that is negative or runs past the end of the list.
template <class Visit>
void for_each_strip(const std::vector<int>& s, Visit visit) {
  std::size_t i = 0;
  while (i < s.size()) {
    const int len = s[i];
    if (len < 0 || static_cast<std::size_t>(len) > s.size() - i - 1) return;
    visit(i + 1, len);
    i += 1 + static_cast<std::size_t>(len);
  }
}
}  // namespace

void strips_to_faces(TriMesh* mesh) {
  if (mesh->strips.empty() || !mesh->faces.empty()) return;
  progress_printf("Unpacking triangle strips... ");
  std::size_t nfaces = 0;
  for_each_strip(mesh->strips, [&](std::size_t, int len) {
    if (len > 2) nfaces += static_cast<std::size_t>(len) - 2;
  });
  mesh->faces.reserve(nfaces);
  const std::vector<int>& s = mesh->strips;
  for_each_strip(s, [&](std::size_t start, int len) {
    for (int k = 0; k + 2 < len; k++) {
      const std::size_t p = start + static_cast<std::size_t>(k);
      if (k % 2 == 0)
        mesh->faces.emplace_back(s[p], s[p + 1], s[p + 2]);
      else
        mesh->faces.emplace_back(s[p + 1], s[p], s[p + 2]);
    }
  });
  progress_printf("Done.\n  %d triangles\n", static_cast<int>(nfaces));
}

void push_grid_triangle(TriMesh* mesh, int a, int b, int c) {
  mesh->faces.emplace_back(mesh->range_grid[a], mesh->range_grid[b], mesh->range_grid[c]);
}

namespace {
bool at_origin(const Vec<3, float>& p) { return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f; }
}  // namespace

void grid_to_faces(TriMesh* mesh, bool drop_slivers) {
  (void)drop_slivers;  // sliver removal belongs to the face-removal operations
  progress_printf("Triangulating... ");
  std::vector<int>& grid = mesh->range_grid;
  const int nv = static_cast<int>(mesh->vertices.size());
  const std::int64_t declared = static_cast<std::int64_t>(mesh->num_cols) * mesh->num_rows;
  // A grid that does not match its declared size is not triangulated.
  const bool consistent = mesh->num_cols > 0 && mesh->num_rows > 0 &&
                          declared == static_cast<std::int64_t>(grid.size());
  for (int& entry : grid) {
    if (entry < 0 || entry >= nv || at_origin(mesh->vertices[entry])) entry = -1;
  }
  std::size_t ntris = 0;
  if (consistent) {
    const int cols = mesh->num_cols;
    for (int r = 0; r + 1 < mesh->num_rows; r++) {
      for (int c = 0; c + 1 < cols; c++) {
        const int ll = r * cols + c;
        const int valid = (grid[ll] >= 0) + (grid[ll + 1] >= 0) + (grid[ll + cols] >= 0) +
                          (grid[ll + cols + 1] >= 0);
        if (valid == 4)
          ntris += 2;
        else if (valid == 3)
          ntris += 1;
      }
    }
    mesh->faces.reserve(mesh->faces.size() + ntris);
    for (int r = 0; r + 1 < mesh->num_rows; r++) {
      for (int c = 0; c + 1 < cols; c++) {
        const int ll = r * cols + c, lr = ll + 1, ul = ll + cols, ur = ll + cols + 1;
        const int valid = (grid[ll] >= 0) + (grid[lr] >= 0) + (grid[ul] >= 0) + (grid[ur] >= 0);
        if (valid == 4) {
          const float d1 = vec_distance_sq(mesh->vertices[grid[ll]], mesh->vertices[grid[ur]]);
          const float d2 = vec_distance_sq(mesh->vertices[grid[lr]], mesh->vertices[grid[ul]]);
          if (d2 > d1) {
            push_grid_triangle(mesh, ll, lr, ur);
            push_grid_triangle(mesh, ll, ur, ul);
          } else {
            push_grid_triangle(mesh, ll, lr, ul);
            push_grid_triangle(mesh, lr, ur, ul);
          }
        } else if (valid == 3) {
          if (grid[ll] < 0)
            push_grid_triangle(mesh, lr, ur, ul);
          else if (grid[lr] < 0)
            push_grid_triangle(mesh, ll, ur, ul);
          else if (grid[ul] < 0)
            push_grid_triangle(mesh, ll, lr, ur);
          else
            push_grid_triangle(mesh, ll, lr, ul);
        }
      }
    }
  }
  progress_printf("%lu faces.\n", static_cast<unsigned long>(ntris));
  progress_printf("  ");
}

}  // namespace meshlib
