// Readers of the formats other than PLY: binary STL, 3-D studio chunks, the
// range-scanner file, the ray-tracer scene, OBJ, OFF and SM.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
// Room reserved from a count in a file is capped: the arrays grow further only
// as rows actually arrive.
constexpr std::size_t kReserveCap = 1 << 16;

// Clamps a file's count to [0, 65536] before reserving. For example, 10 million gives 65536 and -5
// gives 0.
std::size_t capped(std::int64_t count) {
  return static_cast<std::size_t>(std::max<std::int64_t>(
      0, std::min<std::int64_t>(count, static_cast<std::int64_t>(kReserveCap))));
}

// Peeks one byte and pushes it back unless it is EOF. A read error also counts as the end.
bool at_end(std::FILE* f) {
  const int c = std::getc(f);
  if (c == EOF) return true;
  std::ungetc(c, f);
  return false;
}

// Reads the raw bytes of T in host order, then swaps them if asked. On a short read, value is not
// usable.
template <class T>
bool read_value(std::FILE* f, T& value, bool need_swap) {
  if (std::fread(&value, sizeof(value), 1, f) != 1) return false;
  if (need_swap) byte_swap(value);
  return true;
}

// Drops up to count bytes; stops early at the end of the file.
void skip_bytes(std::FILE* f, std::uint32_t count) {
  char scratch[4096];
  while (count > 0) {
    const std::size_t n = std::min<std::size_t>(count, sizeof(scratch));
    if (std::fread(scratch, 1, n, f) != n) return;
    count -= static_cast<std::uint32_t>(n);
  }
}

// 3-D studio chunk ids.
constexpr unsigned short kMainChunk = 0x4D4D;
constexpr unsigned short kEditorChunk = 0x3D3D;
constexpr unsigned short kNamedObjectChunk = 0x4000;
constexpr unsigned short kTriangleMeshChunk = 0x4100;
constexpr unsigned short kVertexListChunk = 0x4110;
constexpr unsigned short kFaceListChunk = 0x4120;
// A chunk header is a 2-byte id followed by a 4-byte length.
constexpr std::uint32_t kChunkHeaderBytes = 6;
}  // namespace

bool load_stl(std::FILE* f, TriMesh* mesh) {
  // The file's numbers are little-endian, so swapping is needed only on big-endian hosts.
  const bool need_swap = !host_is_little_endian();
  char header[80];
  if (std::fread(header, sizeof(header), 1, f) != 1) return false;
  int nfacets;
  if (!read_value(f, nfacets, need_swap)) return false;
  // Every facet brings three vertices of its own, all indexed by int.
  if (nfacets < 0 || nfacets > (INT_MAX - static_cast<std::int64_t>(mesh->vertices.size())) / 3) {
    error_printf("Bad facet count %d.\n", nfacets);
    return false;
  }
  mesh->faces.reserve(mesh->faces.size() + capped(nfacets));
  mesh->vertices.reserve(mesh->vertices.size() + 3 * capped(nfacets));
  for (int i = 0; i < nfacets; i++) {
    float facet[12];
    if (std::fread(facet, sizeof(facet), 1, f) != 1) return false;
    if (need_swap)
      for (int k = 3; k < 12; k++) byte_swap(facet[k]);
    const int base = static_cast<int>(mesh->vertices.size());
    // Corners are not shared between facets, so every position shared by several facets is stored
    // once per facet.
    for (int corner = 1; corner <= 3; corner++) mesh->vertices.emplace_back(facet + 3 * corner);
    mesh->faces.emplace_back(base, base + 1, base + 2);
    unsigned short att;
    // The 2-byte attribute is read only to stay aligned with the next facet.
    if (std::fread(&att, sizeof(att), 1, f) != 1) return false;
  }
  return true;
}

bool load_3ds(std::FILE* f, TriMesh* mesh) {
  bool need_swap = !host_is_little_endian();
  int index_base = 0;
  // Chunks are walked flat. The main, editor and triangle-mesh containers have only their headers
  // read, so their children follow as the next chunks. Unknown chunks are skipped by their length.
  while (!at_end(f)) {
    unsigned short chunkid;
    std::uint32_t chunklen;
    if (!read_value(f, chunkid, need_swap) || !read_value(f, chunklen, need_swap)) return false;
    switch (chunkid) {
      case kMainChunk:
      case kEditorChunk:
        break;
      case kNamedObjectChunk: {
        int c;
        // A named object's zero-terminated name is consumed, and its children follow it.
        while ((c = std::getc(f)) != EOF && c != 0) {
        }
        break;
      }
      case kTriangleMeshChunk:
        // Face indices count from the first vertex of the current object. For example, after an
        // object with 8 vertices, index 0 of the next object means vertex 8.
        index_base = static_cast<int>(mesh->vertices.size());
        break;
      case kVertexListChunk: {
        unsigned short nverts;
        if (!read_value(f, nverts, need_swap)) return false;
        // An empty list is passed over; a list cut short leaves rows that were
        // never read, so it fails the file.
        if (nverts > 0 &&
            !scan_vertices_binary(f, mesh, need_swap, nverts, 12, 0, -1, -1, false, -1))
          return false;
        break;
      }
      case kFaceListChunk: {
        unsigned short nfaces;
        if (!read_value(f, nfaces, need_swap)) return false;
        progress_printf("\n  Reading %d faces... ", nfaces);
        mesh->faces.reserve(mesh->faces.size() + nfaces);
        for (int i = 0; i < nfaces; i++) {
          unsigned short record[4];
          // Each face is four 16-bit values. Only the three corners are swapped, because the
          // fourth value is ignored.
          if (std::fread(record, sizeof(record), 1, f) != 1) return false;
          if (need_swap)
            for (int k = 0; k < 3; k++) byte_swap(record[k]);
          mesh->faces.emplace_back(index_base + record[0], index_base + record[1],
                                   index_base + record[2]);
        }
        break;
      }
      default:
        // A length below the header's own would step back onto the same chunk.
        if (chunklen < kChunkHeaderBytes) {
          error_printf("Chunk 0x%04x is %u bytes long, shorter than its header.\n", chunkid,
                       static_cast<unsigned>(chunklen));
          return false;
        }
        skip_bytes(f, chunklen - kChunkHeaderBytes);
        break;
    }
  }
  return true;
}

bool load_range_scan(std::FILE* f, TriMesh* mesh) {
  // The file's numbers are big-endian, so swapping is needed on little-endian hosts.
  const bool need_swap = host_is_little_endian();
  // The rest of the header is not interpreted; a short one shows in the counts.
  skip_bytes(f, 127);
  int nverts;
  if (!read_value(f, nverts, need_swap)) {
    error_printf("Couldn't read vertex count.\n");
    return false;
  }
  if (nverts < 0) {
    error_printf("Bad vertex count %d.\n", nverts);
    return false;
  }
  progress_printf("\n  Reading %d vertices... ", nverts);
  mesh->vertices.reserve(mesh->vertices.size() + capped(nverts));
  for (int i = 0; i < nverts; i++) {
    double xyz[3];
    if (std::fread(xyz, sizeof(xyz), 1, f) != 1) {
      error_printf("Couldn't read vertex.\n");
      return false;
    }
    if (need_swap)
      for (double& value : xyz) byte_swap(value);
    // Double coordinates are narrowed to float.
    mesh->vertices.emplace_back(static_cast<float>(xyz[0]), static_cast<float>(xyz[1]),
                                static_cast<float>(xyz[2]));
  }
  int nfaces;
  if (!read_value(f, nfaces, need_swap)) {
    error_printf("Couldn't read face count.\n");
    return false;
  }
  // Faces up to the first row that cannot be read are kept.
  scan_faces_binary(f, mesh, need_swap, nfaces, 4, 0, 4);
  return true;
}

bool load_ray(std::FILE* f, TriMesh* mesh) {
  char word[1024];
  while (std::fscanf(f, "%1023s", word) == 1) {
    // "#vertex_num" must be tested before "#vertex", because the prefix test would otherwise read
    // it as a vertex.
    if (has_prefix_nocase(word, "#vertex_num")) {
      // The count is not needed: vertices are appended as they come.
    } else if (has_prefix_nocase(word, "#vertex")) {
      float x, y, z;
      if (std::fscanf(f, "%f %f %f", &x, &y, &z) != 3) return false;
      mesh->vertices.emplace_back(x, y, z);
    } else if (has_prefix_nocase(word, "#shape_triangle")) {
      int material, a, b, c;
      if (std::fscanf(f, "%d %d %d %d", &material, &a, &b, &c) != 4) return false;
      // Corners are stored as written, with no index shift, and the material is ignored.
      mesh->faces.emplace_back(a, b, c);
    } else if (has_prefix_nocase(word, "#shape_polygon")) {
      int material, ncorners;
      if (std::fscanf(f, " %d %d", &material, &ncorners) != 2) return false;
      std::vector<int> thisface;
      // A count of zero or less reads no corners.
      for (int i = 0; i < ncorners; i++) {
        int corner;
        if (std::fscanf(f, " %d", &corner) != 1) return false;
        thisface.push_back(corner);
      }
      split_polygon(mesh, thisface, mesh->faces);
    }
  }
  return true;
}

bool load_obj(std::FILE* f, TriMesh* mesh) {
  char line[1024];
  std::vector<int> thisface;
  for (;;) {
    skip_blanks_and_comments(f);
    if (at_end(f)) break;
    if (!std::fgets(line, sizeof(line), f)) return false;
    // Only v, vn, f and t records are used, and every other line is ignored.
    if (has_prefix_nocase(line, "v ") || has_prefix_nocase(line, "v\t")) {
      float x, y, z;
      if (std::sscanf(line + 1, "%f %f %f", &x, &y, &z) != 3) return false;
      mesh->vertices.emplace_back(x, y, z);
    } else if (has_prefix_nocase(line, "vn ") || has_prefix_nocase(line, "vn\t")) {
      float x, y, z;
      if (std::sscanf(line + 2, "%f %f %f", &x, &y, &z) != 3) return false;
      mesh->normals.emplace_back(x, y, z);
    } else if (has_prefix_nocase(line, "f ") || has_prefix_nocase(line, "f\t") ||
               has_prefix_nocase(line, "t ") || has_prefix_nocase(line, "t\t")) {
      // Each corner group starts with its vertex number; 7/2/5 names vertex 7.
      thisface.clear();
      const char* c = line;
      // Each pass steps over the current token, which is first the record letter and later a whole
      // corner group, then over the spaces. It stops when no number follows.
      for (;;) {
        while (*c && !std::isspace(static_cast<unsigned char>(*c))) c++;
        while (*c && std::isspace(static_cast<unsigned char>(*c))) c++;
        int corner;
        if (std::sscanf(c, " %d", &corner) != 1) break;
        // A negative index counts back from the vertices read so far, and a positive one is
        // 1-based. For example, with 3 vertices read, both -1 and 3 become 2. A 0 becomes -1,
        // which check_vertex_references rejects.
        thisface.push_back(corner < 0 ? static_cast<int>(mesh->vertices.size()) + corner
                                      : corner - 1);
      }
      split_polygon(mesh, thisface, mesh->faces);
    }
  }
  // Normals are kept only when there is one per vertex. Otherwise they are dropped, so
  // ensure_normals will compute them instead.
  if (mesh->normals.size() != mesh->vertices.size()) mesh->normals.clear();
  return true;
}

bool load_off(std::FILE* f, TriMesh* mesh) {
  skip_blanks_and_comments(f);
  char line[1024];
  if (!std::fgets(line, sizeof(line), f)) return false;
  int nverts = 0, nfaces = 0, nedges = 0;
  // At least the vertex and face counts must be present. The edge count is ignored.
  if (std::sscanf(line, "%d %d %d", &nverts, &nfaces, &nedges) < 2) return false;
  if (!scan_vertices_text(f, mesh, nverts, 3, 0, -1, -1, false, -1)) return false;
  // Each row is a count followed by its indices from token 1 on.
  return scan_faces_text(f, mesh, nfaces, 1, 0, 1, true);
}

bool load_sm(std::FILE* f, TriMesh* mesh) {
  int nverts;
  if (std::fscanf(f, "%d", &nverts) != 1) return false;
  if (!scan_vertices_text(f, mesh, nverts, 3, 0, -1, -1, false, -1)) return false;
  skip_blanks_and_comments(f);
  int nfaces;
  // If no face count follows, the file is accepted as points only.
  if (std::fscanf(f, "%d", &nfaces) != 1) return true;
  return scan_faces_text(f, mesh, nfaces, 0, -1, 0, false);
}

}  // namespace meshlib
