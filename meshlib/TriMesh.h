// The triangle-mesh record with its element types, the library's message
// channels, the small vector helpers and the operations on a mesh.
#pragma once

#include <cstddef>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

namespace meshlib {

template <int N, class T>
class Vec;

// Tag for the constructor that leaves the components unset.
struct Uninitialized {};

template <>
class Vec<3, float> {
 public:
  Vec() : v{0.0f, 0.0f, 0.0f} {}
  Vec(float x, float y, float z) : v{x, y, z} {}
  explicit Vec(const float* p) : v{p[0], p[1], p[2]} {}
  explicit Vec(Uninitialized) {}
  float& operator[](int i) { return v[i]; }
  const float& operator[](int i) const { return v[i]; }
  float& operator[](std::size_t i) { return v[i]; }
  const float& operator[](std::size_t i) const { return v[i]; }

 private:
  float v[3];
};

template <>
class Vec<4, float> {
 public:
  Vec() : v{0.0f, 0.0f, 0.0f, 0.0f} {}
  Vec(float x, float y, float z, float w) : v{x, y, z, w} {}
  float& operator[](int i) { return v[i]; }
  const float& operator[](int i) const { return v[i]; }
  float& operator[](std::size_t i) { return v[i]; }
  const float& operator[](std::size_t i) const { return v[i]; }

 private:
  float v[4];
};


// An r, g, b colour meant to lie in 0..1.
class Color : public Vec<3, float> {
 public:
  Color() : Vec<3, float>() {}
  Color(float r, float g, float b) : Vec<3, float>(r, g, b) {}
  // Integer components scale by 1/255 (255 gives 1.0).
  Color(int r, int g, int b)
      : Vec<3, float>(static_cast<float>(r) * kByteScale, static_cast<float>(g) * kByteScale,
                      static_cast<float>(b) * kByteScale) {}
  explicit Color(const unsigned char* rgb) : Color(int(rgb[0]), int(rgb[1]), int(rgb[2])) {}

 private:
  static constexpr float kByteScale = 1.0f / 255.0f;
};

class TriMesh {
 public:
  struct Face {
    Face() {}
    Face(int a, int b, int c) : v{a, b, c} {}
    int& operator[](int i) { return v[i]; }
    const int& operator[](int i) const { return v[i]; }
    // Position 0..2 of the first corner equal to vertex, or -1.
    int find_vertex(int vertex) const {
      for (int j = 0; j < 3; j++) {
        if (v[j] == vertex) return j;
      }
      return -1;
    }
    int v[3];
  };

  struct Bounds {
    // The first point of an invalid box sets both corners; later ones widen it.
    void extend(const Vec<3, float>& point);
    Vec<3, float> min, max;
    bool valid = false;
  };

  struct Sphere {
    Vec<3, float> center;
    float radius;
    bool valid = false;
  };

  std::vector<Vec<3, float>> vertices;
  std::vector<Face> faces;
  std::vector<int> strips;
  std::vector<int> range_grid;
  int num_cols = -1;
  int num_rows = -1;
  std::vector<Color> colors;
  std::vector<float> confidence;
  std::vector<unsigned> vertex_marks;
  unsigned mark_counter = 0;
  std::vector<Vec<3, float>> normals;
  std::vector<Vec<3, float>> aux_vec3s_1;
  std::vector<Vec<3, float>> aux_vec3s_2;
  std::vector<float> aux_floats_1;
  std::vector<float> aux_floats_2;
  std::vector<Vec<4, float>> aux_vec4s;
  std::vector<Vec<3, float>> face_corner_areas;
  std::vector<float> vertex_areas;
  Bounds bounds;
  Sphere enclosing_sphere;
  std::vector<std::vector<int>> adjacent_vertices;
  std::vector<std::vector<int>> incident_faces;
  std::vector<Face> opposite_faces;

  // A new record filled from the file, or null when it cannot be read or holds
  // no vertices; errno then tells why the system refused to open or read it,
  // and is 0 for a file that was read but is no mesh. The caller owns the
  // record.
  static TriMesh* read(const std::string& path);
  static TriMesh* read(const char* path);
  // Writes in the format picked by the name's ending and prefixes.
  bool write(const std::string& path);
  bool write(const char* path);
};

// Empties every array and resets the grid size, marks and caches.
void clear_all(TriMesh* mesh);

// Messages: progress only while the level is not 0, errors always.
using MessageHook = void (*)(const char*);
void set_message_level(int level);
int message_level();
void set_progress_hook(MessageHook hook);
void set_error_hook(MessageHook hook);
void progress_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void error_printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Vector helpers, all in single precision.
inline float square_of(float x) { return x * x; }

inline Vec<3, float> vec_sub(const Vec<3, float>& a, const Vec<3, float>& b) {
  return Vec<3, float>(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

inline Vec<3, float> vec_scale(float s, const Vec<3, float>& v) {
  return Vec<3, float>(s * v[0], s * v[1], s * v[2]);
}

inline Vec<3, float> vec_cross(const Vec<3, float>& a, const Vec<3, float>& b) {
  return Vec<3, float>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                       a[0] * b[1] - a[1] * b[0]);
}

inline float vec_dot(const Vec<3, float>& a, const Vec<3, float>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline float vec_length_sq(const Vec<3, float>& v) {
  return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

float vec_length(const Vec<3, float>& v);

inline float vec_distance_sq(const Vec<3, float>& a, const Vec<3, float>& b) {
  return square_of(b[0] - a[0]) + square_of(b[1] - a[1]) + square_of(b[2] - a[2]);
}

// Normalises v in place (a zero vector becomes (1, 0, 0)) and returns a copy.
Vec<3, float> vec_normalize(Vec<3, float>& v);

// Half the cross product of the two edges from p0: length is the area.
inline Vec<3, float> triangle_normal(const Vec<3, float>& p0, const Vec<3, float>& p1,
                                     const Vec<3, float>& p2) {
  return vec_scale(0.5f, vec_cross(vec_sub(p1, p0), vec_sub(p2, p0)));
}

Vec<3, float> face_normal(TriMesh* mesh, int i);

// Builds faces from strips, else from the range grid, when there are none.
void ensure_faces(TriMesh* mesh);

// Strips and range grids.
void set_strip_layout(TriMesh* mesh, int layout);
void strips_to_faces(TriMesh* mesh);
void grid_to_faces(TriMesh* mesh, bool drop_slivers);
void push_grid_triangle(TriMesh* mesh, int a, int b, int c);

// Reading.
bool read_any_format(const char* path, TriMesh* mesh);
bool has_prefix_nocase(const char* s, const char* prefix);
bool has_suffix_nocase(const char* s, const char* suffix);
void unread_word(const char* word, std::FILE* f);
bool load_ply(std::FILE* f, TriMesh* mesh);
int ply_type_size(const char* type, bool binary);
bool skip_vertex_property(const char* line, int& len, bool binary);
void rebase_face_indices(TriMesh* mesh);
// False, with a message, when a face or strip names a vertex that does not exist.
bool check_vertex_references(const TriMesh* mesh);

// Row readers shared by the readers.
void skip_blanks_and_comments(std::FILE* f);
bool host_is_little_endian();
void byte_swap(short& value);
void byte_swap(unsigned short& value);
void byte_swap(int& value);
void byte_swap(unsigned& value);
void byte_swap(float& value);
void byte_swap(double& value);
void detect_swapped_input(const Vec<3, float>& first, bool& need_swap);
bool scan_vertices_binary(std::FILE* f, TriMesh* mesh, bool& need_swap, int nverts, int vert_len,
                          int pos_offset, int normal_offset, int color_offset,
                          bool colors_are_floats, int confidence_offset);
bool scan_xyz_block(std::FILE* f, std::vector<Vec<3, float>>& vertices, bool need_swap,
                    int nverts);
bool scan_vertices_text(std::FILE* f, TriMesh* mesh, int nverts, int vert_len, int pos_offset,
                        int normal_offset, int color_offset, bool colors_are_floats,
                        int confidence_offset);
bool scan_faces_binary(std::FILE* f, TriMesh* mesh, bool need_swap, int nfaces, int face_len,
                       int count_offset, int index_offset);
bool scan_faces_text(std::FILE* f, TriMesh* mesh, int nfaces, int face_len, int count_offset,
                     int index_offset, bool skip_rest_of_line);
bool scan_strips(std::FILE* f, TriMesh* mesh, bool need_swap);
bool scan_strips(std::FILE* f, TriMesh* mesh);
bool scan_range_grid(std::FILE* f, TriMesh* mesh, bool need_swap);
bool scan_range_grid(std::FILE* f, TriMesh* mesh);
void split_polygon(TriMesh* mesh, const std::vector<int>& thisface,
                   std::vector<TriMesh::Face>& faces);

// Writing.
enum class MeshOutputKind { ply_ascii, ply_binary_be, ply_binary_le, ray, obj, off, sm, stl, cc, dae };

bool save_ply_ascii(TriMesh* mesh, std::FILE* f, bool write_normals, bool write_grid,
                    bool float_colors);
bool save_ply_binary(TriMesh* mesh, std::FILE* f, bool need_swap, bool write_normals,
                     bool write_grid, bool float_colors);
bool emit_ply_header(TriMesh* mesh, std::FILE* f, const char* format, bool write_grid,
                     bool write_strips, bool write_normals, bool float_colors);
bool emit_vertex_rows_text(TriMesh* mesh, std::FILE* f, const char* vertex_prefix,
                           const char* normal_prefix, const char* color_prefix, bool float_colors,
                           const char* confidence_prefix, const char* row_suffix);
bool emit_vertices_binary(TriMesh* mesh, std::FILE* f, bool need_swap, bool write_normals,
                          bool write_colors, bool float_colors, bool write_confidence);
bool emit_vertex_records(TriMesh* mesh, std::FILE* f, bool write_normals, bool write_colors,
                         bool float_colors, bool write_confidence);
void flip_vertex_byte_order(TriMesh* mesh, bool float_colors);
bool emit_face_rows(TriMesh* mesh, std::FILE* f, const char* prefix, const char* suffix);
bool emit_face_rows(TriMesh* mesh, std::FILE* f, bool need_swap, int prefix_len,
                    const void* prefix, int suffix_len, const void* suffix);
bool emit_strips(TriMesh* mesh, std::FILE* f);
bool emit_strips(TriMesh* mesh, std::FILE* f, bool need_swap);
bool emit_range_grid(TriMesh* mesh, std::FILE* f);
bool emit_range_grid(TriMesh* mesh, std::FILE* f, bool need_swap);
unsigned char color_to_byte(float x);
// Writes the value as "%.7g" would (at most 32 characters, no NUL); returns
// the end of the text.
char* format_g7(char* out, float value);

// Writers of the other kinds.
bool save_obj(TriMesh* mesh, std::FILE* f, bool write_normals);
bool save_off(TriMesh* mesh, std::FILE* f);
bool save_sm(TriMesh* mesh, std::FILE* f);
bool save_stl(TriMesh* mesh, std::FILE* f);
bool save_ray(TriMesh* mesh, std::FILE* f);
// Source of a function make_<base name>() that builds the mesh anew.
bool save_cpp_source(TriMesh* mesh, std::FILE* f, const char* name, bool write_normals,
                     bool float_colors);
bool save_collada(TriMesh* mesh, std::FILE* f);

// Readers of the formats other than PLY.
bool load_stl(std::FILE* f, TriMesh* mesh);
bool load_3ds(std::FILE* f, TriMesh* mesh);
bool load_range_scan(std::FILE* f, TriMesh* mesh);
bool load_ray(std::FILE* f, TriMesh* mesh);
bool load_obj(std::FILE* f, TriMesh* mesh);
bool load_off(std::FILE* f, TriMesh* mesh);
bool load_sm(std::FILE* f, TriMesh* mesh);

// Bounding box, smallest enclosing sphere and vertex areas.
void ensure_bounds(TriMesh* mesh);
void ensure_enclosing_sphere(TriMesh* mesh);

// Smallest ball enclosing a list of points, found by move-to-front with
// optional pivoting; works on its own copies of the points.
class EnclosingBall {
 public:
  using Position = std::list<Vec<3, float>>::iterator;

  // The ball through up to four support points, built one point at a time.
  struct Support {
    Support() { clear_support(); }
    Support(const Support&) = delete;
    Support& operator=(const Support&) = delete;

    void clear_support();
    // False when the point is (nearly) affinely dependent on the support.
    bool add_support(const Vec<3, float>& p);
    void remove_support();
    // Positive when p lies strictly outside the current ball.
    float outside_by(const Vec<3, float>& p) const;
    std::size_t support_count() const { return count; }
    const float* center() const { return current_center; }
    float squared_radius() const { return current_squared_radius; }

    std::size_t count;
    float origin[3];
    float weights[4];
    float steps[4];
    float directions[4][3];
    float projections[4][3];
    float centers[4][3];
    float squared_radii[4];
    const float* current_center;
    float current_squared_radius;
  };

  template <class Iterator>
  void add_points(Iterator first, Iterator last) {
    points.insert(points.end(), first, last);
  }
  void solve(bool pivoting);
  Vec<3, float> ball_center() const { return Vec<3, float>(support.center()); }
  float ball_radius_sq() const { return support.squared_radius(); }

  void solve_move_to_front(Position end);
  void solve_pivoting(Position end);
  void bring_to_front(Position j);
  // Largest excess over the ball in [t, end), 0 with pivot = end when none is positive.
  float farthest_outside(Position t, Position end, Position& pivot) const;

  std::list<Vec<3, float>> points;
  Support support;
  Position support_end = points.begin();
};

void ensure_vertex_areas(TriMesh* mesh);

// Connectivity tables, mesh statistics and the typical edge length.
void ensure_adjacent_vertices(TriMesh* mesh);
void ensure_incident_faces(TriMesh* mesh);
// Also fills incident_faces; links only neighbours whose windings agree.
void ensure_opposite_faces(TriMesh* mesh);
enum class MeasureKind : int {
  valence = 0,
  face_area = 1,
  corner_angle = 2,
  dihedral_angle = 3,
  edge_length = 4,
  x = 5,
  y = 6,
  z = 7
};
enum class ReduceOp : int {
  min = 0,
  max = 1,
  mean = 2,
  mean_abs = 3,
  rms = 4,
  median = 5,
  stdev = 6,
  total = 7
};
// Median edge length over a random sample of faces (0 without faces).
float typical_edge_length(TriMesh* mesh);
// One kind of per-element value reduced to one number (0 when there are none).
float mesh_statistic(TriMesh* mesh, ReduceOp op, MeasureKind kind);
// Interior angle at a face corner, in radians.
float angle_at_corner(TriMesh* mesh, int face, int corner);
// Angle across edge `edge` of a face: pi when flat, less on a ridge, more in a
// valley, 0 on a boundary edge.
float edge_dihedral_angle(TriMesh* mesh, int face, int edge);

// Vertex normals.
// Gives every vertex a unit normal unless each already has one.
void ensure_normals(TriMesh* mesh);
// Eigenvalues of a symmetric A (lower triangle read) ascending into d; A's
// columns become the matching unit eigenvectors.
void symmetric_eigen3(float A[3][3], float d[3]);

// Strip building and the removal and renumbering of vertices and faces.
void ensure_strips(TriMesh* mesh);
// Appends one terminated strip from the start face; face_avail counts the
// free neighbours of each face, negative once it is in a strip.
void grow_strip(TriMesh* mesh, int start, std::vector<signed char>& face_avail,
                std::vector<int>& start_stack);
// map[i] is the new index of vertex i, negative to drop it.
void remap_verts(TriMesh* mesh, const std::vector<int>& map);
void drop_vertices(TriMesh* mesh, const std::vector<bool>& toremove);
void drop_unused_vertices(TriMesh* mesh);
void drop_faces(TriMesh* mesh, const std::vector<bool>& toremove);
// Removes faces with an edge over four typical edge lengths and a small angle.
void drop_sliver_faces(TriMesh* mesh);
// Renumbers the vertices in order of first use by the grid, strips or faces.
void sort_vertices_by_use(TriMesh* mesh);

}  // namespace meshlib
