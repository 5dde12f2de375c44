// Writers of the text formats OBJ, OFF and SM and of binary STL.
#include <cstdint>
#include <cstring>

#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
// Adds `by` to every corner index of every face, shifting the whole mesh's numbering between
// 0-based and 1-based.
void shift_face_indices(TriMesh* mesh, int by) {
  for (TriMesh::Face& face : mesh->faces)
    for (int k = 0; k < 3; k++) face[k] += by;
}
}  // namespace

bool save_obj(TriMesh* mesh, std::FILE* f, bool write_normals) {
  if (std::fprintf(f, "# OBJ\n") < 0) return false;
  if (write_normals) ensure_normals(mesh);
  if (!emit_vertex_rows_text(mesh, f, "v ", write_normals ? "\nvn " : nullptr, nullptr, false,
                             nullptr, ""))
    return false;
  ensure_faces(mesh);
  // OBJ counts from 1. Once shifted here, the indices are shifted back just before returning on
  // every path, including a failed write, because the loop breaks rather than returns.
  shift_face_indices(mesh, 1);
  bool ok = true;
  if (write_normals) {
    for (const TriMesh::Face& face : mesh->faces) {
      // Each corner's vertex index is also written as its normal index in the v//vn form.
      if (std::fprintf(f, "f %d//%d %d//%d %d//%d\n", face[0], face[0], face[1], face[1], face[2],
                       face[2]) < 0) {
        ok = false;
        break;
      }
    }
  } else {
    ok = emit_face_rows(mesh, f, "f ", "");
  }
  shift_face_indices(mesh, -1);
  return ok;
}

bool save_off(TriMesh* mesh, std::FILE* f) {
  if (std::fprintf(f, "OFF\n") < 0) return false;
  ensure_faces(mesh);
  // The OFF count line gives vertices, faces and an edge count of 0.
  if (std::fprintf(f, "%lu %lu 0\n", static_cast<unsigned long>(mesh->vertices.size()),
                   static_cast<unsigned long>(mesh->faces.size())) < 0)
    return false;
  if (!emit_vertex_rows_text(mesh, f, "", nullptr, nullptr, false, nullptr, "")) return false;
  // Each face row starts with its corner count, 3.
  return emit_face_rows(mesh, f, "3 ", "");
}

bool save_sm(TriMesh* mesh, std::FILE* f) {
  if (std::fprintf(f, "%lu\n", static_cast<unsigned long>(mesh->vertices.size())) < 0)
    return false;
  if (!emit_vertex_rows_text(mesh, f, "", nullptr, nullptr, false, nullptr, "")) return false;
  ensure_faces(mesh);
  if (std::fprintf(f, "%lu\n", static_cast<unsigned long>(mesh->faces.size())) < 0) return false;
  if (!emit_face_rows(mesh, f, "", "")) return false;
  // Ends with a closing "0 0" line after the face rows.
  return std::fprintf(f, "0 0\n") >= 0;
}

bool save_stl(TriMesh* mesh, std::FILE* f) {
  // Binary STL stores little-endian values, so the count and every float are byte-swapped on other
  // hosts.
  const bool need_swap = !host_is_little_endian();
  char header[80];
  // The 80-byte header is filled with spaces.
  std::memset(header, ' ', sizeof(header));
  if (std::fwrite(header, sizeof(header), 1, f) != 1) return false;
  unsigned count = static_cast<unsigned>(mesh->faces.size());
  if (need_swap) byte_swap(count);
  if (std::fwrite(&count, 4, 1, f) != 1) return false;
  for (std::size_t i = 0; i < mesh->faces.size(); i++) {
    Vec<3, float> normal = face_normal(mesh, static_cast<int>(i));
    vec_normalize(normal);
    // Each facet record holds 12 floats, the unit normal followed by the three corners, and then 2
    // zero attribute bytes.
    float facet[12];
    for (int k = 0; k < 3; k++) facet[k] = normal[k];
    for (int corner = 0; corner < 3; corner++)
      for (int k = 0; k < 3; k++)
        facet[3 + 3 * corner + k] = mesh->vertices[mesh->faces[i][corner]][k];
    if (need_swap)
      for (float& value : facet) byte_swap(value);
    const unsigned char attributes[2] = {0, 0};
    if (std::fwrite(facet, sizeof(facet), 1, f) != 1 ||
        std::fwrite(attributes, sizeof(attributes), 1, f) != 1)
      return false;
  }
  return true;
}

}  // namespace meshlib
