// Writing a mesh: the dispatch on name endings and prefixes, the PLY writer
// in its three encodings, and the row emitters that the writers share.
#include <cerrno>
#include <charconv>
#include <string>
#include <cstdint>
#include <cstring>

#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
// The data is written as one item, so the result is true only if every byte was written. A
// zero-byte write also yields 0 from fwrite and so reads as failure, which is why emit_strips
// skips empty lists.
bool put(std::FILE* f, const void* data, std::size_t bytes) {
  return std::fwrite(data, bytes, 1, f) == 1;
}

// Binary PLY in the host's byte order is the default output kind.
MeshOutputKind host_ply_kind() {
  return host_is_little_endian() ? MeshOutputKind::ply_binary_le : MeshOutputKind::ply_binary_be;
}

// Swaps every face index in place; a second call restores the original values.
void swap_faces(TriMesh* mesh) {
  for (TriMesh::Face& face : mesh->faces)
    for (int k = 0; k < 3; k++) byte_swap(face[k]);
}

void swap_vec(Vec<3, float>& v) {
  byte_swap(v[0]);
  byte_swap(v[1]);
  byte_swap(v[2]);
}
}  // namespace

// Forwards to the C-string overload.
bool TriMesh::write(const std::string& path) { return write(path.c_str()); }

// Chooses the output kind and options from the path, opens the file or standard output, and
// dispatches to one writer. The ending is matched first and can then be overridden by prefixes,
// which are stripped from the front in any order. For example "norm:asc:out.ply" writes ASCII PLY
// with normals to "out.ply".
bool TriMesh::write(const char* path) {
  if (!path || !*path) {
    error_printf("Can't write to empty filename.\n");
    return false;
  }
  if (vertices.empty()) {
    error_printf("Empty mesh - nothing to write.\n");
    return false;
  }
  MeshOutputKind kind = host_ply_kind();
  bool write_normals = false, write_grid = !range_grid.empty(), float_colors = false;

  static const struct {
    const char* ending;
    MeshOutputKind kind;
  } kEndings[] = {{".ply", host_ply_kind()},   {".ray", MeshOutputKind::ray},
                  {".obj", MeshOutputKind::obj}, {".off", MeshOutputKind::off},
                  {".sm", MeshOutputKind::sm},   {".stl", MeshOutputKind::stl},
                  {".cc", MeshOutputKind::cc},   {".c++", MeshOutputKind::cc},
                  {".cpp", MeshOutputKind::cc},  {".C", MeshOutputKind::cc},
                  {".dae", MeshOutputKind::dae}};
  // Matching ignores case and the first match wins, so a name ending in ".c" also selects C++
  // source through the ".C" entry.
  for (const auto& e : kEndings) {
    if (has_suffix_nocase(path, e.ending)) {
      kind = e.kind;
      break;
    }
  }

  // Option prefixes change only a flag. The kind field in their table rows is never read, so they
  // leave the chosen kind as it was.
  enum Option { kind_only, normals_on, grid_off, float_colors_on };
  static const struct {
    const char* prefix;
    Option option;
    MeshOutputKind kind;
  } kPrefixes[] = {
      {"norm:", normals_on, MeshOutputKind::ply_ascii},
      {"nogrid:", grid_off, MeshOutputKind::ply_ascii},
      {"cflt:", float_colors_on, MeshOutputKind::ply_ascii},
      {"ply:", kind_only, host_ply_kind()},
      {"ply_binary:", kind_only, host_ply_kind()},
      {"ply_binary_be:", kind_only, MeshOutputKind::ply_binary_be},
      {"ply_binary_le:", kind_only, MeshOutputKind::ply_binary_le},
      {"ply_ascii:", kind_only, MeshOutputKind::ply_ascii},
      {"ply_asc:", kind_only, MeshOutputKind::ply_ascii},
      {"ascii:", kind_only, MeshOutputKind::ply_ascii},
      {"asc:", kind_only, MeshOutputKind::ply_ascii},
      {"be:", kind_only, MeshOutputKind::ply_binary_be},
      {"le:", kind_only, MeshOutputKind::ply_binary_le},
      {"ray:", kind_only, MeshOutputKind::ray},
      {"obj:", kind_only, MeshOutputKind::obj},
      {"off:", kind_only, MeshOutputKind::off},
      {"sm:", kind_only, MeshOutputKind::sm},
      {"stl:", kind_only, MeshOutputKind::stl},
      {"cc:", kind_only, MeshOutputKind::cc},
      {"dae:", kind_only, MeshOutputKind::dae},
  };
  // The scan restarts after each match and ends when no prefix matches. When several kind prefixes
  // are given, the last one wins; for example "ply:obj:x" writes OBJ.
  for (bool matched = true; matched;) {
    matched = false;
    for (const auto& p : kPrefixes) {
      if (!has_prefix_nocase(path, p.prefix)) continue;
      path += std::strlen(p.prefix);
      switch (p.option) {
        case normals_on: write_normals = true; break;
        case grid_off: write_grid = false; break;
        case float_colors_on: float_colors = true; break;
        case kind_only: kind = p.kind; break;
      }
      matched = true;
      break;
    }
  }

  // "-" is recognized only after all prefixes are stripped, so "asc:-" writes ASCII PLY to
  // standard output.
  const bool to_stdout = std::strcmp(path, "-") == 0;
  const char* name = to_stdout ? "standard output" : path;
  std::FILE* f = to_stdout ? stdout : std::fopen(path, "wb");
  if (!f) {
    error_printf("Error opening [%s] for writing: %s.\n", path, std::strerror(errno));
    return false;
  }
  progress_printf("Writing %s... ", name);

  bool ok = false;
  switch (kind) {
    case MeshOutputKind::ply_ascii:
      ok = save_ply_ascii(this, f, write_normals, write_grid, float_colors);
      break;
    // need_swap is true when the file's byte order differs from the host's. For a big-endian file
    // that is the case on a little-endian host, and the reverse holds below.
    case MeshOutputKind::ply_binary_be:
      ok = save_ply_binary(this, f, host_is_little_endian(), write_normals, write_grid,
                           float_colors);
      break;
    case MeshOutputKind::ply_binary_le:
      ok = save_ply_binary(this, f, !host_is_little_endian(), write_normals, write_grid,
                           float_colors);
      break;
    case MeshOutputKind::ray: ok = save_ray(this, f); break;
    case MeshOutputKind::obj: ok = save_obj(this, f, write_normals); break;
    case MeshOutputKind::off: ok = save_off(this, f); break;
    case MeshOutputKind::sm: ok = save_sm(this, f); break;
    case MeshOutputKind::stl: ok = save_stl(this, f); break;
    case MeshOutputKind::cc: ok = save_cpp_source(this, f, name, write_normals, float_colors); break;
    case MeshOutputKind::dae: ok = save_collada(this, f); break;
  }
  // A write error may only show when the buffered data is flushed.
  if (std::fclose(f) != 0) ok = false;

  if (ok) {
    progress_printf("Done.\n");
    return true;
  }
  error_printf("Error writing file [%s].\n", name);
  return false;
}

bool save_ply_ascii(TriMesh* mesh, std::FILE* f, bool write_normals, bool write_grid,
                    bool float_colors) {
  if (write_normals) ensure_normals(mesh);
  // Grid output takes precedence over strips, and strips over plain faces, in both the header and
  // the body.
  const bool write_strips = !write_grid && !mesh->strips.empty();
  if (!emit_ply_header(mesh, f, "ascii", write_grid, write_strips, write_normals, float_colors))
    return false;
  // The vertex rows read "x y z", then " nx ny nz" only when normals are requested, then " r g b"
  // and " confidence" whenever those lists exist. This matches the properties that emit_ply_header
  // declares.
  if (!emit_vertex_rows_text(mesh, f, "", write_normals ? " " : nullptr, " ", float_colors, " ",
                             ""))
    return false;
  if (write_grid) return emit_range_grid(mesh, f);
  if (write_strips) {
    // The count covers every entry including the terminators; both layouts have the same size, so
    // it matches the list written below.
    if (std::fprintf(f, "%lu ", static_cast<unsigned long>(mesh->strips.size())) < 0) return false;
    // Strips are written in the -1 terminated layout and restored to the length-prefixed layout
    // afterwards, whether or not the write succeeded.
    set_strip_layout(mesh, 1);
    const bool ok = emit_strips(mesh, f);
    set_strip_layout(mesh, 0);
    return ok;
  }
  return emit_face_rows(mesh, f, "3 ", "");
}

bool save_ply_binary(TriMesh* mesh, std::FILE* f, bool need_swap, bool write_normals,
                     bool write_grid, bool float_colors) {
  if (write_normals) ensure_normals(mesh);
  const bool write_strips = !write_grid && !mesh->strips.empty();
  // The file's byte order is the host's order flipped when need_swap is set.
  const bool file_little_endian = host_is_little_endian() != need_swap;
  const char* format = file_little_endian ? "binary_little_endian" : "binary_big_endian";
  if (!emit_ply_header(mesh, f, format, write_grid, write_strips, write_normals, float_colors))
    return false;
  // Colors and confidence are always requested here. The record writer still includes them only
  // when their lists are non-empty, matching the header.
  if (!emit_vertices_binary(mesh, f, need_swap, write_normals, true, float_colors, true))
    return false;
  if (write_grid) return emit_range_grid(mesh, f, need_swap);
  if (write_strips) {
    int length = static_cast<int>(mesh->strips.size());
    if (need_swap) byte_swap(length);
    // The strip list length is written as a 4-byte int in the file's byte order, before the
    // entries themselves.
    if (!put(f, &length, 4)) return false;
    set_strip_layout(mesh, 1);
    const bool ok = emit_strips(mesh, f, need_swap);
    set_strip_layout(mesh, 0);
    return ok;
  }
  // Each binary face is a one-byte count of 3 followed by three 4-byte indices.
  const unsigned char three = 3;
  return emit_face_rows(mesh, f, need_swap, 1, &three, 0, nullptr);
}

// Writes the PLY header for the element layout that the body writers produce. The vertex
// properties come in the order position, normals, colors, confidence, which the row and record
// writers follow. It fails before writing anything when a grid is to be written but does not match
// its declared size.
bool emit_ply_header(TriMesh* mesh, std::FILE* f, const char* format, bool write_grid,
                     bool write_strips, bool write_normals, bool float_colors) {
  // A grid whose size differs from its declared size would give a corrupt file.
  if (write_grid && static_cast<std::int64_t>(mesh->num_cols) * mesh->num_rows !=
                        static_cast<std::int64_t>(mesh->range_grid.size()))
    return false;
  if (std::fprintf(f, "ply\nformat %s 1.0\n", format) < 0) return false;
  if (write_grid) {
    if (std::fprintf(f, "obj_info num_cols %d\n", mesh->num_cols) < 0) return false;
    if (std::fprintf(f, "obj_info num_rows %d\n", mesh->num_rows) < 0) return false;
  }
  if (std::fprintf(f, "element vertex %lu\n", static_cast<unsigned long>(mesh->vertices.size())) <
      0)
    return false;
  for (const char* line : {"property float x\n", "property float y\n", "property float z\n"})
    if (std::fprintf(f, "%s", line) < 0) return false;
  if (write_normals && !mesh->normals.empty()) {
    for (const char* line : {"property float nx\n", "property float ny\n", "property float nz\n"})
      if (std::fprintf(f, "%s", line) < 0) return false;
  }
  if (!mesh->colors.empty()) {
    if (float_colors) {
      for (const char* line : {"property float diffuse_red\n", "property float diffuse_green\n",
                               "property float diffuse_blue\n"})
        if (std::fprintf(f, "%s", line) < 0) return false;
    } else {
      for (const char* line : {"property uchar diffuse_red\n", "property uchar diffuse_green\n",
                               "property uchar diffuse_blue\n"})
        if (std::fprintf(f, "%s", line) < 0) return false;
    }
  }
  if (!mesh->confidence.empty() && std::fprintf(f, "property float confidence\n") < 0)
    return false;
  // Each grid cell is declared as a list of up to one vertex index.
  if (write_grid) {
    if (std::fprintf(f, "element range_grid %d\n", mesh->num_cols * mesh->num_rows) < 0)
      return false;
    if (std::fprintf(f, "property list uchar int vertex_indices\n") < 0) return false;
  } else if (write_strips) {
    // All strips go in a single element holding one list of every entry.
    if (std::fprintf(f, "element tristrips 1\n") < 0) return false;
    if (std::fprintf(f, "property list int int vertex_indices\n") < 0) return false;
  } else {
    // Faces may be built here from strips or a grid, and no face element is declared when there
    // are still none.
    ensure_faces(mesh);
    if (!mesh->faces.empty()) {
      if (std::fprintf(f, "element face %lu\n", static_cast<unsigned long>(mesh->faces.size())) <
          0)
        return false;
      if (std::fprintf(f, "property list uchar int vertex_indices\n") < 0) return false;
    }
  }
  return std::fprintf(f, "end_header\n") >= 0;
}

// Writes one text line per vertex, with each optional field written only when its list is
// non-empty and its prefix is not null. vertex_prefix and row_suffix are always appended, so they
// must not be null.
bool emit_vertex_rows_text(TriMesh* mesh, std::FILE* f, const char* vertex_prefix,
                           const char* normal_prefix, const char* color_prefix, bool float_colors,
                           const char* confidence_prefix, const char* row_suffix) {
  // Rows are formatted into one block and written together.
  std::string block;
  const auto add_text = [&block](const char* text) { block += text; };
  // Each number is %.7g text, separated by single spaces, with no leading space; the prefixes
  // supply the spacing between fields.
  const auto add_numbers = [&block](const float* values, int count) {
    char text[3 * 32];
    char* end = text;
    for (int k = 0; k < count; k++) {
      if (k > 0) *end++ = ' ';
      end = format_g7(end, values[k]);
    }
    block.append(text, end);
  };
  // The block is written as one item, and an empty block counts as success without a call to
  // fwrite.
  const auto flush = [&block, f]() {
    const bool ok = block.empty() || std::fwrite(block.data(), block.size(), 1, f) == 1;
    block.clear();
    return ok;
  };
  for (std::size_t i = 0; i < mesh->vertices.size(); i++) {
    add_text(vertex_prefix);
    add_numbers(&mesh->vertices[i][0], 3);
    if (!mesh->normals.empty() && normal_prefix) {
      add_text(normal_prefix);
      add_numbers(&mesh->normals[i][0], 3);
    }
    if (!mesh->colors.empty() && color_prefix) {
      const Color& c = mesh->colors[i];
      add_text(color_prefix);
      if (float_colors) {
        add_numbers(&c[0], 3);
      } else {
        // At most "255 255 255" plus the terminator is written, which fits in the 24-byte buffer.
        char text[3 * 8];
        const int written = std::snprintf(text, sizeof text, "%d %d %d", color_to_byte(c[0]),
                                          color_to_byte(c[1]), color_to_byte(c[2]));
        block.append(text, static_cast<std::size_t>(written));
      }
    }
    if (!mesh->confidence.empty() && confidence_prefix) {
      add_text(confidence_prefix);
      add_numbers(&mesh->confidence[i], 1);
    }
    add_text(row_suffix);
    block += '\n';
    // The block is written out whenever it reaches 64 KiB (1 << 16 bytes), which bounds memory on
    // large meshes.
    if (block.size() >= (1 << 16) && !flush()) return false;
  }
  return flush();
}

// Swaps the byte order of every float field in place, and a second call restores it. Byte colors
// are not touched because single bytes have no order.
void flip_vertex_byte_order(TriMesh* mesh, bool float_colors) {
  for (Vec<3, float>& v : mesh->vertices) swap_vec(v);
  for (Vec<3, float>& n : mesh->normals) swap_vec(n);
  if (float_colors)
    for (Color& c : mesh->colors) swap_vec(c);
  for (float& c : mesh->confidence) byte_swap(c);
}

bool emit_vertices_binary(TriMesh* mesh, std::FILE* f, bool need_swap, bool write_normals,
                          bool write_colors, bool float_colors, bool write_confidence) {
  // Swapping in place lets the record writer stay unaware of byte order. The second flip runs even
  // when writing failed, so the mesh is always left in host order.
  if (need_swap) flip_vertex_byte_order(mesh, float_colors);
  const bool ok =
      emit_vertex_records(mesh, f, write_normals, write_colors, float_colors, write_confidence);
  if (need_swap) flip_vertex_byte_order(mesh, float_colors);
  return ok;
}

bool emit_vertex_records(TriMesh* mesh, std::FILE* f, bool write_normals, bool write_colors,
                         bool float_colors, bool write_confidence) {
  // Each optional field needs both its flag and a non-empty list.
  const bool normals = write_normals && !mesh->normals.empty();
  const bool colors = write_colors && !mesh->colors.empty();
  const bool confidence = write_confidence && !mesh->confidence.empty();
  // With positions only, all vertices go out in one write of 12 bytes each, which takes the
  // vertices to be stored as consecutive triples of floats.
  if (!normals && !colors && !confidence)
    return put(f, &mesh->vertices[0][0], 12 * mesh->vertices.size());
  // Each record is 12 bytes of position, 12 of normal, 12 or 3 of color, then 4 of confidence. For
  // example normals with byte colors give 27 bytes per vertex.
  for (std::size_t i = 0; i < mesh->vertices.size(); i++) {
    if (!put(f, &mesh->vertices[i][0], 12)) return false;
    if (normals && !put(f, &mesh->normals[i][0], 12)) return false;
    if (colors) {
      const Color& c = mesh->colors[i];
      if (float_colors) {
        if (!put(f, &c[0], 12)) return false;
      } else {
        const unsigned char bytes[3] = {color_to_byte(c[0]), color_to_byte(c[1]),
                                        color_to_byte(c[2])};
        if (!put(f, bytes, 3)) return false;
      }
    }
    if (confidence && !put(f, &mesh->confidence[i], 4)) return false;
  }
  return true;
}

// Writes each face as prefix, three indices separated by spaces, suffix and a newline, building
// faces with ensure_faces first. Output is written in 64 KiB blocks.
bool emit_face_rows(TriMesh* mesh, std::FILE* f, const char* prefix, const char* suffix) {
  ensure_faces(mesh);
  std::string block;
  // The buffer holds three ints of at most 11 characters each plus two spaces.
  char text[3 * 16];
  for (const TriMesh::Face& face : mesh->faces) {
    block += prefix;
    char* end = text;
    for (int k = 0; k < 3; k++) {
      if (k > 0) *end++ = ' ';
      end = std::to_chars(end, text + sizeof text, face[k]).ptr;
    }
    block.append(text, end);
    block += suffix;
    block += '\n';
    if (block.size() >= (1 << 16)) {
      if (std::fwrite(block.data(), block.size(), 1, f) != 1) return false;
      block.clear();
    }
  }
  return block.empty() || std::fwrite(block.data(), block.size(), 1, f) == 1;
}

// Writes each face as prefix bytes, 12 bytes of indices and suffix bytes. The indices are swapped
// in place for the file order and swapped back afterwards; a failure breaks out of the loop rather
// than returning, so the swap-back always runs.
bool emit_face_rows(TriMesh* mesh, std::FILE* f, bool need_swap, int prefix_len,
                    const void* prefix, int suffix_len, const void* suffix) {
  ensure_faces(mesh);
  if (need_swap) swap_faces(mesh);
  bool ok = true;
  for (const TriMesh::Face& face : mesh->faces) {
    if ((prefix_len && !put(f, prefix, static_cast<std::size_t>(prefix_len))) ||
        !put(f, &face[0], 12) ||
        (suffix_len && !put(f, suffix, static_cast<std::size_t>(suffix_len)))) {
      ok = false;
      break;
    }
  }
  if (need_swap) swap_faces(mesh);
  return ok;
}

// All entries go on one line, each followed by a space.
bool emit_strips(TriMesh* mesh, std::FILE* f) {
  for (int entry : mesh->strips)
    if (std::fprintf(f, "%d ", entry) < 0) return false;
  return std::fprintf(f, "\n") >= 0;
}

// Writes every strip entry as a 4-byte int, swapping in place around the single write so that the
// mesh keeps host order.
bool emit_strips(TriMesh* mesh, std::FILE* f, bool need_swap) {
  if (mesh->strips.empty()) return true;
  if (need_swap)
    for (int& entry : mesh->strips) byte_swap(entry);
  const bool ok = put(f, mesh->strips.data(), 4 * mesh->strips.size());
  if (need_swap)
    for (int& entry : mesh->strips) byte_swap(entry);
  return ok;
}

// A missing cell is written as an empty list "0", and a valid one as a one-element list "1 index".
bool emit_range_grid(TriMesh* mesh, std::FILE* f) {
  for (int cell : mesh->range_grid) {
    const int written = cell < 0 ? std::fprintf(f, "0\n") : std::fprintf(f, "1 %d\n", cell);
    if (written < 0) return false;
  }
  return true;
}

// Each cell becomes a one-byte count, 0 or 1, followed by the 4-byte index only when the count is
// 1.
bool emit_range_grid(TriMesh* mesh, std::FILE* f, bool need_swap) {
  for (int cell : mesh->range_grid) {
    if (cell < 0) {
      if (std::fputc(0, f) == EOF) return false;
      continue;
    }
    if (std::fputc(1, f) == EOF) return false;
    // cell is a copy, so swapping it leaves range_grid unchanged.
    if (need_swap) byte_swap(cell);
    if (!put(f, &cell, 4)) return false;
  }
  return true;
}

// The caller must provide 32 characters of room at out. The return value points just past the
// text, and no terminator is written.
char* format_g7(char* out, float value) {
  // The float overload formats the float's exact value, as printf formats
  // the double that the float widens to; the result is "%.7g" text.
  return std::to_chars(out, out + 32, value, std::chars_format::general, 7).ptr;
}

// Rounds to nearest by adding 0.5 before truncating. For example 1.0 gives 255.5, which clamps to
// 255, and 0.001 gives 0.755, which falls below 1 and returns 0. A NaN fails the first test and
// also gives 0.
unsigned char color_to_byte(float x) {
  const float scaled = 255.0f * x + 0.5f;
  // Clamped before the conversion, which a NaN or huge value would overflow.
  if (!(scaled >= 1.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  // scaled lies in [1, 255) here, so the truncation yields 1 to 254.
  return static_cast<unsigned char>(static_cast<int>(scaled));
}

}  // namespace meshlib
