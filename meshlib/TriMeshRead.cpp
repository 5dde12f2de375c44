// Reading a mesh: the format dispatch, the PLY header and body, and index
// rebasing.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
// Each header and line buffer holds kLineBytes characters, which is why the %1023s widths below
// leave room for the terminator.
constexpr int kLineBytes = 1024;

// fgets keeps at most kLineBytes - 1 characters, so a longer line comes back in pieces. It fails
// only when nothing at all could be read.
bool read_line(char* buffer, std::FILE* f) { return std::fgets(buffer, kLineBytes, f) != nullptr; }

// Drops count bytes (binary) or white-space separated tokens (text).
void skip_ahead(std::FILE* f, std::int64_t count, bool binary) {
  // Binary mode counts bytes and reads them in 4096-byte pieces. Text mode counts tokens, because
  // ply_type_size gives every text value a size of 1. For example, 10 rows of 3 floats are 120
  // bytes in binary and 30 tokens in text.
  if (binary) {
    char scratch[4096];
    while (count > 0) {
      const std::size_t n = static_cast<std::size_t>(
          count < static_cast<std::int64_t>(sizeof(scratch)) ? count : sizeof(scratch));
      // A short read ends the skip silently. The body readers that follow then hit the end of the
      // file themselves.
      if (std::fread(scratch, 1, n, f) != n) return;
      count -= static_cast<std::int64_t>(n);
    }
  } else {
    // fscanf with %*s assigns nothing, so it returns 0 on success and EOF only when no token is
    // left.
    for (; count > 0; count--)
      if (std::fscanf(f, "%*s") == EOF) return;
  }
}

// Reads one "element NAME COUNT" line and the property lines after it; adds
// the element's size to skip. The line after the properties is left in line.
bool skip_element(char* line, std::FILE* f, bool binary, std::int64_t& skip) {
  // The name buffer is as large as the line, so %1023s cannot overrun it.
  char name[kLineBytes];
  int count = 0;
  // An unparsable count still consumes the element's property lines but adds nothing to skip.
  if (std::sscanf(line, "element %1023s %d", name, &count) != 2) count = 0;
  int row_len = 0;
  for (;;) {
    if (!read_line(line, f)) return false;
    if (!has_prefix_nocase(line, "property")) break;
    // A list property has no entry in ply_type_size, so any skipped element that holds one fails
    // the load.
    if (!skip_vertex_property(line, row_len, binary)) return false;
  }
  // The product is taken in 64 bits. For example, 1000 rows of 12 bytes add 12000.
  if (count > 0) skip += static_cast<std::int64_t>(count) * row_len;
  return true;
}

// Reads property lines after a list line into face_len; leaves the next line.
bool skip_face_properties(char* line, std::FILE* f, bool binary, int& face_len) {
  // This is called after the list line itself has been checked. On success, line holds the first
  // line that is not a property.
  for (;;) {
    if (!read_line(line, f)) return false;
    if (!has_prefix_nocase(line, "property")) return true;
    if (!skip_vertex_property(line, face_len, binary)) return false;
  }
}

bool begins_with_any(const char* line, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (has_prefix_nocase(line, prefix)) return true;
  return false;
}

// A terminated strip list must end in -1 and name existing vertices only.
bool check_strips(const TriMesh* mesh) {
  // The -1 entries terminate strips, so -1 is allowed everywhere. Values below it, or at or past
  // the vertex count, are rejected. An empty list passes.
  const long nv = static_cast<long>(mesh->vertices.size());
  if (!mesh->strips.empty() && mesh->strips.back() != -1) {
    error_printf("Strip list does not end with -1.\n");
    return false;
  }
  for (std::size_t i = 0; i < mesh->strips.size(); i++) {
    const int entry = mesh->strips[i];
    if (entry < -1 || entry >= nv) {
      error_printf("Strip entry %lu names vertex %d, which the mesh does not have.\n",
                   static_cast<unsigned long>(i), entry);
      return false;
    }
  }
  return true;
}
}  // namespace

// Only the length of prefix is compared, so s may go on past it. An empty prefix always matches.
bool has_prefix_nocase(const char* s, const char* prefix) {
  for (; *prefix; s++, prefix++) {
    if (!*s) return false;
    if (std::tolower(static_cast<unsigned char>(*s)) !=
        std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  }
  return true;
}

bool has_suffix_nocase(const char* s, const char* suffix) {
  const std::size_t ls = std::strlen(s), lx = std::strlen(suffix);
  // The length test keeps s + ls - lx from pointing before the string.
  return ls >= lx && has_prefix_nocase(s + ls - lx, suffix);
}

// The characters are pushed back last to first, so they are read again in their original order.
void unread_word(const char* word, std::FILE* f) {
  for (std::size_t i = std::strlen(word); i-- > 0;)
    std::ungetc(static_cast<unsigned char>(word[i]), f);
}

// Matching is by prefix, so longer names must come before the shorter names they start with: uint8
// before uint, int8 before int, float32 before float. For example, "uint16 x" stops at uint16 and
// gives 2. Text values count as 1 token each. An unknown type gives 0.
int ply_type_size(const char* type, bool binary) {
  static const struct {
    const char* name;
    int size;
  } kTypes[] = {{"uint8", 1},   {"uint16", 2},  {"uint32", 4}, {"uint", 4},   {"int8", 1},
                {"int16", 2},   {"int32", 4},   {"int", 4},    {"uchar", 1},  {"char", 1},
                {"ushort", 2},  {"short", 2},   {"float32", 4}, {"float64", 8}, {"float", 4},
                {"double", 8}};
  for (const auto& t : kTypes)
    if (has_prefix_nocase(type, t.name)) return binary ? t.size : 1;
  return 0;
}

bool skip_vertex_property(const char* line, int& len, bool binary) {
  // Skipping 9 characters passes "property " and lands on the type word. A line shorter than that
  // gets an empty type, which has size 0 and is rejected.
  const char* type = std::strlen(line) >= 9 ? line + 9 : "";
  const int size = ply_type_size(type, binary);
  if (size == 0) {
    error_printf("Unsupported vertex property: [%s].\n", line);
    return false;
  }
  // len grows by bytes in binary mode and by tokens in text mode.
  len += size;
  return true;
}

// Indices are shifted only when they start above 0 and cover exactly as many values as there are
// vertices. For example, faces using 1 through 100 on a 100-vertex mesh become 0 through 99.
// Meshes that fail this test are left unchanged.
void rebase_face_indices(TriMesh* mesh) {
  if (mesh->faces.empty()) return;
  int min_ind = mesh->faces[0][0], max_ind = mesh->faces[0][0];
  for (const TriMesh::Face& f : mesh->faces) {
    for (int k = 0; k < 3; k++) {
      if (f[k] < min_ind) min_ind = f[k];
      if (f[k] > max_ind) max_ind = f[k];
    }
  }
  // max - min + 1 can exceed int, so the span is computed in 64 bits.
  const std::int64_t span = static_cast<std::int64_t>(max_ind) - min_ind + 1;
  if (min_ind == 0 || span != static_cast<std::int64_t>(mesh->vertices.size())) return;
  progress_printf("Found indices ranging from %d through %d\n", min_ind, max_ind);
  progress_printf("Remapping to %d through %d\n", 0, static_cast<int>(mesh->vertices.size()) - 1);
  for (TriMesh::Face& f : mesh->faces)
    for (int k = 0; k < 3; k++) f[k] -= min_ind;
}

// Every face corner must lie in [0, vertex count). Strips are checked separately, by check_strips.
bool check_vertex_references(const TriMesh* mesh) {
  const long nv = static_cast<long>(mesh->vertices.size());
  for (std::size_t i = 0; i < mesh->faces.size(); i++) {
    for (int k = 0; k < 3; k++) {
      const int v = mesh->faces[i][k];
      if (v < 0 || v >= nv) {
        error_printf("Face %lu names vertex %d, which the mesh does not have.\n",
                     static_cast<unsigned long>(i), v);
        return false;
      }
    }
  }
  return true;
}

bool load_ply(std::FILE* f, TriMesh* mesh) {
  char line[kLineBytes];
  // The caller has already consumed "p" and "ly". This loop drops what is left of the magic line,
  // such as the newline, and any blank lines after it.
  do {
    if (!read_line(line, f)) return false;
  } while (std::isspace(static_cast<unsigned char>(line[0])));

  bool binary = false, need_swap = false;
  // A swap is needed only when the file's byte order differs from the host's.
  if (has_prefix_nocase(line, "format binary_big_endian 1.0")) {
    binary = true;
    need_swap = host_is_little_endian();
  } else if (has_prefix_nocase(line, "format binary_little_endian 1.0")) {
    binary = true;
    need_swap = !host_is_little_endian();
  } else if (!has_prefix_nocase(line, "format ascii 1.0")) {
    error_printf("Unknown ply format or version.\n");
    return false;
  }

  if (!read_line(line, f)) return false;
  // num_cols and num_rows are kept so that a range_grid element can be checked against them
  // further down.
  while (has_prefix_nocase(line, "obj_info") || has_prefix_nocase(line, "comment")) {
    if (has_prefix_nocase(line, "obj_info num_cols"))
      std::sscanf(line, "obj_info num_cols %d", &mesh->num_cols);
    else if (has_prefix_nocase(line, "obj_info num_rows"))
      std::sscanf(line, "obj_info num_rows %d", &mesh->num_rows);
    if (!read_line(line, f)) return false;
  }

  std::int64_t skip_before_vertices = 0, skip_before_faces = 0;
  // Elements before the vertex element are only measured, so their bodies can be skipped. Reaching
  // end_header first makes the sscanf below fail.
  while (!has_prefix_nocase(line, "end_header") && !has_prefix_nocase(line, "element vertex"))
    if (!skip_element(line, f, binary, skip_before_vertices)) return false;

  int nverts = 0;
  if (std::sscanf(line, "element vertex %d\n", &nverts) != 1) {
    error_printf("Expected \"element vertex\".\n");
    return false;
  }

  // Each offset is the sum of the sizes of the properties before it: bytes in binary, tokens in
  // text. -1 marks a property that is absent. For example, float x, y, z followed by nx puts nx at
  // offset 12 in binary and 3 in text.
  int vert_len = 0, pos_offset = -1, normal_offset = -1, color_offset = -1,
      confidence_offset = -1;
  bool colors_are_floats = false;
  for (;;) {
    if (!read_line(line, f)) return false;
    if (!has_prefix_nocase(line, "property")) break;
    // Positions and normals are recognized only when stored as float or float32.
    if (begins_with_any(line, {"property float x", "property float32 x"})) {
      pos_offset = vert_len;
    } else if (begins_with_any(line, {"property float nx", "property float32 nx"})) {
      normal_offset = vert_len;
    } else if (begins_with_any(line, {"property uchar diffuse_red", "property uint8 diffuse_red",
                                      "property uchar red", "property uint8 red"})) {
      color_offset = vert_len;
    } else if (begins_with_any(line, {"property float diffuse_red", "property float32 diffuse_red",
                                      "property float red", "property float32 red"})) {
      color_offset = vert_len;
      colors_are_floats = true;
    } else if (begins_with_any(line, {"property float confidence", "property float32 confidence"})) {
      confidence_offset = vert_len;
    }
    // Every property, recognized or not, adds its size, so later offsets stay correct.
    if (!skip_vertex_property(line, vert_len, binary)) return false;
  }

  // Elements between the vertices and the first face-like element make up skip_before_faces.
  while (!begins_with_any(line, {"element face", "element tristrips", "element range_grid",
                                 "end_header"}))
    if (!skip_element(line, f, binary, skip_before_faces)) return false;

  int nfaces = 0, face_len = 0, count_offset = -1, index_offset = -1, ngrid = 0;
  bool strips_present = false;
  if (has_prefix_nocase(line, "element face")) {
    if (std::sscanf(line, "element face %d\n", &nfaces) != 1) return false;
    for (;;) {
      if (!read_line(line, f)) return false;
      if (!has_prefix_nocase(line, "property")) break;
      char count_type[256], index_type[256];
      int matched = 0;
      // %n is stored only if the whole literal up to vertex_ind matched, so matched stays 0
      // otherwise.
      std::sscanf(line, "property list %255s %255s vertex_ind%n", count_type, index_type,
                  &matched);
      if (matched > 0) {
        const int count_size = ply_type_size(count_type, binary);
        // A list with an unknown count or index type is passed over without failing, and its
        // offsets stay -1.
        if (count_size > 0 && ply_type_size(index_type, binary) > 0) {
          // face_len takes in the count field but not the indices, because their number changes
          // from row to row.
          count_offset = face_len;
          face_len += count_size;
          index_offset = face_len;
        }
      } else if (!skip_vertex_property(line, face_len, binary)) {
        return false;
      }
    }
  } else if (has_prefix_nocase(line, "element tristrips")) {
    strips_present = true;
    if (!read_line(line, f) || !begins_with_any(line, {"property list int int vertex_ind",
                                                       "property list int32 int32 vertex_ind"}))
      return false;
    if (!skip_face_properties(line, f, binary, face_len)) return false;
  } else if (has_prefix_nocase(line, "element range_grid")) {
    if (std::sscanf(line, "element range_grid %d\n", &ngrid) != 1) return false;
    // The product is taken in 64 bits so that large header values cannot overflow int.
    if (ngrid != static_cast<std::int64_t>(mesh->num_cols) * mesh->num_rows) {
      error_printf("Range grid size does not equal num_rows*num_cols.\n");
      return false;
    }
    if (!read_line(line, f) ||
        !begins_with_any(line,
                         {"property list uchar int vertex_ind", "property list uint8 int32 vertex_ind",
                          "property list char int vertex_ind", "property list int8 int32 vertex_ind"}))
      return false;
    if (!skip_face_properties(line, f, binary, face_len)) return false;
  }

  // Header lines after the chosen element are read and ignored.
  while (!has_prefix_nocase(line, "end_header"))
    if (!read_line(line, f)) return false;
  // "end_header" is 10 characters long, so index 10 is the character that follows it.
  if (binary && line[10] == '\r')
    error_printf("Warning: possibly corrupt file. (Transferred as ASCII instead of BINARY?)\n");

  // The skips must come in this order: elements before the vertices, then the vertices, then
  // elements before the faces.
  skip_ahead(f, skip_before_vertices, binary);
  const bool vertices_read =
      binary ? scan_vertices_binary(f, mesh, need_swap, nverts, vert_len, pos_offset,
                                    normal_offset, color_offset, colors_are_floats,
                                    confidence_offset)
             : scan_vertices_text(f, mesh, nverts, vert_len, pos_offset, normal_offset,
                                  color_offset, colors_are_floats, confidence_offset);
  if (!vertices_read) return false;
  skip_ahead(f, skip_before_faces, binary);

  // The header branch sets at most one of ngrid, strips_present and nfaces, so only one body
  // reader runs.
  if (ngrid != 0) {
    return binary ? scan_range_grid(f, mesh, need_swap) : scan_range_grid(f, mesh);
  }
  if (strips_present) {
    if (!(binary ? scan_strips(f, mesh, need_swap) : scan_strips(f, mesh))) return false;
    if (!check_strips(mesh)) return false;
    set_strip_layout(mesh, 0);
    return true;
  }
  // A file with no face element succeeds as vertices only.
  if (nfaces != 0) {
    return binary ? scan_faces_binary(f, mesh, need_swap, nfaces, face_len, count_offset,
                                      index_offset)
                  : scan_faces_text(f, mesh, nfaces, face_len, count_offset, index_offset, false);
  }
  return true;
}

bool read_any_format(const char* path, TriMesh* mesh) {
  // errno is cleared so that TriMesh::read does not pass on a stale error for a missing path.
  if (!path || !*path) {
    errno = 0;
    return false;
  }
  const bool from_stdin = std::strcmp(path, "-") == 0 || has_prefix_nocase(path, "stl:-");
  const char* name = from_stdin ? "standard input" : path;
  // errno is cleared first so that only fopen's own error is reported.
  errno = 0;
  std::FILE* f = from_stdin ? stdin : std::fopen(path, "rb");
  if (!f) {
    // errno is saved before printing and restored afterwards, so the caller sees the open error.
    const int error = errno;
    error_printf("Error opening [%s] for reading: %s.\n", path, std::strerror(error));
    errno = error;
    return false;
  }
  progress_printf("Reading %s... ", name);
  // A header the system refused to read is told as a read error below.
  const auto header_unreadable = [f] {
    if (!std::ferror(f)) error_printf("Can't read header.\n");
  };

  bool ok = false;
  // STL is chosen by the path alone. Every other format is chosen by its first byte.
  if (has_prefix_nocase(path, "stl:-") || has_suffix_nocase(path, ".stl")) {
    ok = load_stl(f, mesh);
  } else {
    char buf[kLineBytes];
    const int c = std::getc(f);
    switch (c) {
      case EOF:
        header_unreadable();
        break;
      case 'p':
        // fgets with size 4 reads at most three characters, enough for "ly" and the line end.
        if (!std::fgets(buf, 4, f))
          header_unreadable();
        else if (buf[0] == 'l' && buf[1] == 'y')
          ok = load_ply(f, mesh);
        break;
      case 'M': {
        const int c2 = std::getc(f);
        if (c2 == EOF) {
          header_unreadable();
        } else if (c2 == 'M') {
          // Both bytes are pushed back, so load_3ds reads them as the first chunk id.
          std::ungetc(c2, f);
          std::ungetc(c, f);
          ok = load_3ds(f, mesh);
        }
        break;
      }
      case 'V':
        // fgets with size 5 reads up to four characters, which must match exactly.
        if (!std::fgets(buf, 5, f))
          header_unreadable();
        else if (std::strcmp(buf, "IVID") == 0)
          ok = load_range_scan(f, mesh);
        break;
      case '#':
        if (std::fscanf(f, "%1023s", buf) != 1) {
          header_unreadable();
        } else if (has_prefix_nocase(buf, "material") || has_prefix_nocase(buf, "vertex") ||
                   has_prefix_nocase(buf, "shape_")) {
          // The bytes were just read, so the stream's buffer takes them back.
          unread_word(buf, f);
          std::ungetc(c, f);
          ok = load_ray(f, mesh);
        } else {
          // The word that was consumed is not returned. load_obj then reads the rest of that
          // comment line as a line that matches no record.
          ok = load_obj(f, mesh);
        }
        break;
      case 'O':
        // fgets with size 3 reads the two characters after 'O'.
        if (!std::fgets(buf, 3, f))
          header_unreadable();
        else if (std::strcmp(buf, "FF") == 0)
          ok = load_off(f, mesh);
        break;
      case 'v': case 'u': case 'f': case 'g': case 's': case 'o':
        // The letter is pushed back so that load_obj reads the first record whole.
        std::ungetc(c, f);
        ok = load_obj(f, mesh);
        break;
      default:
        // A leading digit is taken as the vertex count of an SM file.
        if (std::isdigit(c)) {
          std::ungetc(c, f);
          ok = load_sm(f, mesh);
        } else {
          error_printf("Unknown file type.\n");
        }
        break;
    }
  }
  // A read the system refused is not taken for the end of the file or for
  // damage, whatever the reader made of it.
  const bool read_failed = std::ferror(f) != 0;
  const int read_error = errno;
  std::fclose(f);
  if (read_failed) {
    error_printf("Error reading [%s]: %s.\n", name,
                 read_error != 0 ? std::strerror(read_error) : "unknown reason");
    errno = read_error;
    return false;
  }

  // A reader that succeeds with no vertices still counts as a failed read.
  if (!ok || mesh->vertices.empty()) {
    error_printf("Error reading file [%s].\n", name);
    errno = 0;
    return false;
  }
  progress_printf("Done.\n");
  // Rebasing comes first so that a 1-based file passes the reference check.
  rebase_face_indices(mesh);
  if (!check_vertex_references(mesh)) {
    error_printf("Error reading file [%s].\n", name);
    errno = 0;
    return false;
  }
  return true;
}

TriMesh* TriMesh::read(const std::string& path) { return read(path.c_str()); }

// The caller owns the returned mesh. On failure the mesh is freed and nullptr is returned, with
// errno preserved across the delete.
TriMesh* TriMesh::read(const char* path) {
  TriMesh* mesh = new TriMesh;
  if (read_any_format(path, mesh)) return mesh;
  const int error = errno;
  delete mesh;
  errno = error;
  return nullptr;
}

}  // namespace meshlib
