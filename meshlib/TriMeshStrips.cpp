// Strip layouts, faces from strips and faces from a range grid.
#include <cstdint>

#include "meshlib/TriMesh.h"

namespace meshlib {

// Converts strips between two layouts of the same size. Layout 0 puts each strip's length before
// its vertices, and layout 1 ends each strip with -1. For example [3 a b c 4 d e f g] in layout 0
// is [a b c -1 d e f g -1] in layout 1.
void set_strip_layout(TriMesh* mesh, int layout) {
  std::vector<int>& s = mesh->strips;
  if (s.empty()) return;
  // A final -1 is taken to mean the list is already in layout 1, and any other final entry to mean
  // layout 0.
  if (layout == 1 && s.back() == -1) return;
  if (layout == 0 && s.back() != -1) return;
  const std::size_t n = s.size();
  if (layout == 1) {
    // Going forward, each entry moves one slot left. When a strip's count runs out, its slot gets
    // -1 and the next length is read. The very last slot is always set to -1.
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
    // This walks backwards from n - 2 while writing one slot to the right, so no entry is
    // overwritten before it is read. The count of each strip is dropped where its terminator was,
    // and the first strip's count lands in s[0].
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
    // The bound is written as a subtraction from the remaining size, which cannot wrap because i <
    // s.size(). A length that would read past the end stops the walk.
    if (len < 0 || static_cast<std::size_t>(len) > s.size() - i - 1) return;
    visit(i + 1, len);
    i += 1 + static_cast<std::size_t>(len);
  }
}
}  // namespace

void strips_to_faces(TriMesh* mesh) {
  // Nothing is done when faces already exist. The strips must be in layout 0, since for_each_strip
  // reads each first entry as a length.
  if (mesh->strips.empty() || !mesh->faces.empty()) return;
  progress_printf("Unpacking triangle strips... ");
  std::size_t nfaces = 0;
  // A counting pass first, so the face vector is reserved once. A strip of length n gives n - 2
  // triangles, and shorter strips give none.
  for_each_strip(mesh->strips, [&](std::size_t, int len) {
    if (len > 2) nfaces += static_cast<std::size_t>(len) - 2;
  });
  mesh->faces.reserve(nfaces);
  const std::vector<int>& s = mesh->strips;
  for_each_strip(s, [&](std::size_t start, int len) {
    for (int k = 0; k + 2 < len; k++) {
      const std::size_t p = start + static_cast<std::size_t>(k);
      // Every second triangle swaps its first two vertices, keeping the winding consistent. For
      // example the strip a b c d gives (a,b,c) and then (c,b,d).
      if (k % 2 == 0)
        mesh->faces.emplace_back(s[p], s[p + 1], s[p + 2]);
      else
        mesh->faces.emplace_back(s[p + 1], s[p], s[p + 2]);
    }
  });
  progress_printf("Done.\n  %d triangles\n", static_cast<int>(nfaces));
}

// a, b and c are cells of the range grid, which are mapped to their vertex indices here.
void push_grid_triangle(TriMesh* mesh, int a, int b, int c) {
  mesh->faces.emplace_back(mesh->range_grid[a], mesh->range_grid[b], mesh->range_grid[c]);
}

namespace {
// A negative entry marks a face that is already in a strip. Otherwise the entry counts the face's
// neighbours that are still unused.
bool is_used(const std::vector<signed char>& face_avail, int f) { return face_avail[f] < 0; }
}  // namespace

// Appends one strip, ended by -1, to mesh->strips, starting at face start. Each face it takes is
// marked used, each neighbour's free count drops, and neighbours left with one free neighbour are
// pushed onto start_stack as preferred starts.
void grow_strip(TriMesh* mesh, int start, std::vector<signed char>& face_avail,
                std::vector<int>& start_stack) {
  const std::vector<TriMesh::Face>& faces = mesh->faces;
  const std::vector<TriMesh::Face>& across = mesh->opposite_faces;
  std::vector<int>& strips = mesh->strips;
  const TriMesh::Face& f = faces[start];
  // A face with no unused neighbour becomes a strip of its own single triangle.
  if (face_avail[start] == 0) {
    strips.insert(strips.end(), {f[0], f[1], f[2], -1});
    face_avail[start] = -1;
    return;
  }

  // Prefer leaving through an edge whose neighbour can carry the strip on.
  int score[3];
  // The score is 0 when no usable neighbour lies across edge i, and 1 when one does. It is 2 when
  // that neighbour has a further unused neighbour across its next edge, and 3 when the neighbour
  // also has exactly two free neighbours.
  for (int i = 0; i < 3; i++) {
    score[i] = 0;
    const int ae = across[start][i];
    if (ae == -1 || is_used(face_avail, ae)) continue;
    score[i] = 1;
    const int pos = faces[ae].find_vertex(f[(i + 1) % 3]);
    if (pos < 0) continue;
    const int beyond = across[ae][pos];
    if (beyond == -1 || is_used(face_avail, beyond)) continue;
    score[i]++;
    if (face_avail[ae] == 2) score[i]++;
  }
  // Ties keep the lower edge index.
  int best = 0;
  if (score[1] > score[best]) best = 1;
  if (score[2] > score[best]) best = 2;

  // The strip leaves through the edge opposite f[best], so f[best] is written first and the other
  // two vertices follow in face order.
  int vlast2 = f[best], vlast1 = f[(best + 1) % 3], vnext = f[(best + 2) % 3];
  int sign = 1;
  strips.push_back(vlast2);
  strips.push_back(vlast1);
  int current = start;
  for (;;) {
    strips.push_back(vnext);
    face_avail[current] = -1;
    // This runs after the current face is marked used, so each neighbour loses one free neighbour.
    // A face can be pushed more than once, and the used check in ensure_strips skips such repeats.
    for (int j = 0; j < 3; j++) {
      const int neighbor = across[current][j];
      if (neighbor == -1) continue;
      if (face_avail[neighbor] > 0) face_avail[neighbor]--;
      if (face_avail[neighbor] == 1) start_stack.push_back(neighbor);
    }
    // The next face is the one across the edge opposite vlast2, that is the edge formed by the two
    // most recent strip vertices. The strip ends at a boundary edge or at a face that is already
    // used.
    const int at = faces[current].find_vertex(vlast2);
    const int next = at < 0 ? -1 : across[current][at];
    if (next == -1 || is_used(face_avail, next)) break;
    vlast2 = vlast1;
    vlast1 = vnext;
    const int pos = faces[next].find_vertex(vlast2);
    if (pos < 0) break;
    // The new vertex of the next face sits one step after or before the shared vertex vlast2. The
    // direction flips at each triangle because consecutive strip triangles alternate orientation.
    vnext = faces[next][(pos + sign + 3) % 3];
    sign = -sign;
    current = next;
  }
  strips.push_back(-1);
}

// Does nothing when strips already exist. It triangulates a range grid if there are no faces yet
// and returns when there are still no faces.
void ensure_strips(TriMesh* mesh) {
  if (!mesh->strips.empty()) return;
  if (mesh->faces.empty() && !mesh->range_grid.empty()) ensure_faces(mesh);
  if (mesh->faces.empty()) return;
  ensure_opposite_faces(mesh);
  progress_printf("Building triangle strips... ");
  const int nf = static_cast<int>(mesh->faces.size());
  std::vector<signed char> face_avail(mesh->faces.size());
  std::vector<int> start_stack;
  for (int f = 0; f < nf; f++) {
    int free_neighbors = 0;
    // Each face starts with its count of neighbours across its edges, and faces with exactly one
    // neighbour are seeded as starting points.
    for (int j = 0; j < 3; j++) free_neighbors += mesh->opposite_faces[f][j] != -1;
    face_avail[f] = static_cast<signed char>(free_neighbors);
    if (free_neighbors == 1) start_stack.push_back(f);
  }
  mesh->strips.reserve(2 * mesh->faces.size());
  // Faces at the rim of a patch start first, the latest found first.
  int nstrips = 0;
  int i = 0;
  // i advances only when the stack is empty, so the loop ends once every face index has been taken
  // in order. By then each face was either grown from or already used, so every face ends up in
  // some strip.
  while (i < nf) {
    int start;
    if (!start_stack.empty()) {
      start = start_stack.back();
      start_stack.pop_back();
    } else {
      start = i++;
    }
    if (is_used(face_avail, start)) continue;
    grow_strip(mesh, start, face_avail, start_stack);
    nstrips++;
  }
  // grow_strip writes strips ended by -1, and they are stored in the length-prefixed layout.
  set_strip_layout(mesh, 0);
  // nf is positive here, so at least one strip was built and the average divides by a non-zero
  // count.
  progress_printf("Done.\n  %d strips (Avg. length %.1f)\n", nstrips,
                  static_cast<float>(nf) / static_cast<float>(nstrips));
}

namespace {
// A vertex exactly at the origin is treated as a missing grid sample.
bool at_origin(const Vec<3, float>& p) { return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f; }
}  // namespace

// Appends triangles built from a row-major grid of num_cols by num_rows cells. Each 2x2 block with
// four valid cells gives two triangles, and a block with three gives one. range_grid is rewritten
// first so that invalid cells hold -1, even when the grid does not match its declared size.
void grid_to_faces(TriMesh* mesh, bool drop_slivers) {
  progress_printf("Triangulating... ");
  std::vector<int>& grid = mesh->range_grid;
  const int nv = static_cast<int>(mesh->vertices.size());
  // The product is taken in 64 bits so that large row and column counts cannot overflow int before
  // the size comparison.
  const std::int64_t declared = static_cast<std::int64_t>(mesh->num_cols) * mesh->num_rows;
  // A grid that does not match its declared size is not triangulated.
  const bool consistent = mesh->num_cols > 0 && mesh->num_rows > 0 &&
                          declared == static_cast<std::int64_t>(grid.size());
  for (int& entry : grid) {
    if (entry < 0 || entry >= nv || at_origin(mesh->vertices[entry])) entry = -1;
  }
  std::size_t ntris = 0;
  // A counting pass runs first so the face vector is reserved once and the number of added
  // triangles can be reported.
  if (consistent) {
    const int cols = mesh->num_cols;
    for (int r = 0; r + 1 < mesh->num_rows; r++) {
      for (int c = 0; c + 1 < cols; c++) {
        // ll is the lower-left cell of the block. lr is the next column, and ul and ur are the
        // same columns one row up, cols entries further on.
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
          // The block is split along its shorter diagonal. If lr to ul is longer than ll to ur,
          // both triangles share the ll-ur edge; otherwise they share lr-ul.
          if (d2 > d1) {
            push_grid_triangle(mesh, ll, lr, ur);
            push_grid_triangle(mesh, ll, ur, ul);
          } else {
            push_grid_triangle(mesh, ll, lr, ul);
            push_grid_triangle(mesh, lr, ur, ul);
          }
        } else if (valid == 3) {
          // The single triangle uses the three valid corners, keeping the same winding as the
          // two-triangle split.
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
  // The printed count is the number of triangles added, before any slivers are dropped.
  progress_printf("%lu faces.\n", static_cast<unsigned long>(ntris));
  if (!mesh->faces.empty() && drop_slivers) drop_sliver_faces(mesh);
  progress_printf("  ");
}

}  // namespace meshlib
