// Row readers shared by the mesh readers: vertex, face, strip and grid rows,
// binary or text, with the byte-order helpers and polygon splitting.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "meshlib/TriMesh.h"

namespace meshlib {

// scan_xyz_block reads packed positions straight into vertex storage at 12 bytes per vertex, which
// holds only without padding.
static_assert(sizeof(Vec<3, float>) == 12, "positions are read as packed floats");

namespace {
// Arrays grow by at most this many rows at a time, so that a count in a file
// never allocates more than the rows that the file actually holds.
constexpr std::size_t kChunkRows = 1 << 16;

void reverse_bytes(void* value, int width) {
  unsigned char* bytes = static_cast<unsigned char*>(value);
  std::reverse(bytes, bytes + width);
}

// Magnitude below 1e10; NaN fails both comparisons, so it is never plausible.
bool plausible(float x) { return x > -1e10f && x < 1e10f; }

Vec<3, float> swapped(Vec<3, float> v) {
  byte_swap(v[0]);
  byte_swap(v[1]);
  byte_swap(v[2]);
  return v;
}

// Where the vertex attributes of one row live; -1 when absent.
struct VertexRowLayout {
  // Binary readers take these as byte offsets within a row, text readers as field positions;
  // negative means absent.
  int pos_offset, normal_offset, color_offset, confidence_offset;
  bool colors_are_floats;
};

// Positions always grow; other arrays grow only when their attribute is present, so absent
// attributes stay empty.
void grow_vertex_arrays(TriMesh* mesh, const VertexRowLayout& layout, std::size_t total) {
  mesh->vertices.resize(total);
  if (layout.normal_offset >= 0) mesh->normals.resize(total);
  if (layout.color_offset >= 0) mesh->colors.resize(total);
  if (layout.confidence_offset >= 0) mesh->confidence.resize(total);
}

// memcpy reads the bytes whatever the row's alignment.
float float_at(const unsigned char* row, int offset) {
  float value;
  std::memcpy(&value, row + offset, sizeof(value));
  return value;
}

Vec<3, float> vec_at(const unsigned char* row, int offset) {
  return Vec<3, float>(float_at(row, offset), float_at(row, offset + 4),
                       float_at(row, offset + 8));
}

// Row i must already be in range of the grown arrays; byte colors need no swapping since each
// channel is one byte.
void decode_vertex_row(TriMesh* mesh, const VertexRowLayout& layout, const unsigned char* row,
                       std::size_t i, bool need_swap) {
  mesh->vertices[i] = vec_at(row, layout.pos_offset);
  if (need_swap) mesh->vertices[i] = swapped(mesh->vertices[i]);
  if (layout.normal_offset >= 0) {
    mesh->normals[i] = vec_at(row, layout.normal_offset);
    if (need_swap) mesh->normals[i] = swapped(mesh->normals[i]);
  }
  if (layout.color_offset >= 0) {
    if (layout.colors_are_floats) {
      Vec<3, float> c = vec_at(row, layout.color_offset);
      if (need_swap) c = swapped(c);
      mesh->colors[i] = Color(c[0], c[1], c[2]);
    } else {
      mesh->colors[i] = Color(row + layout.color_offset);
    }
  }
  if (layout.confidence_offset >= 0) {
    mesh->confidence[i] = float_at(row, layout.confidence_offset);
    if (need_swap) byte_swap(mesh->confidence[i]);
  }
}

// Every attribute must lie wholly inside the row.
bool binary_layout_fits(const VertexRowLayout& layout, int vert_len) {
  // Offsets are summed in 64 bits so that a large offset cannot overflow; sizes are 12 bytes for
  // three floats, 3 for byte colors and 4 for confidence.
  auto fits = [vert_len](int offset, int size) {
    return offset < 0 || static_cast<std::int64_t>(offset) + size <= vert_len;
  };
  return fits(layout.pos_offset, 12) && fits(layout.normal_offset, 12) &&
         fits(layout.color_offset, layout.colors_are_floats ? 12 : 3) &&
         fits(layout.confidence_offset, 4);
}

// Reads count 4-byte ints and appends them, growing by chunks.
bool read_ints_binary(std::FILE* f, std::vector<int>& out, std::int64_t count, bool need_swap) {
  // Example: a count of 200000 reads chunks of 65536, 65536, 65536 and 3392. On a failed read the
  // vector keeps its grown size.
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, kChunkRows));
    const std::size_t old = out.size();
    out.resize(old + n);
    if (std::fread(&out[old], sizeof(int) * n, 1, f) != 1) return false;
    if (need_swap)
      for (std::size_t k = old; k < out.size(); k++) byte_swap(out[k]);
    count -= static_cast<std::int64_t>(n);
  }
  return true;
}

std::size_t capped_reserve(int count) {
  return static_cast<std::size_t>(std::min<std::int64_t>(count, kChunkRows));
}

// Rows worth reserving: `count`, but no more than the rest of the file can
// hold at `row_bytes` each (the cap above when its size is unknown).
std::size_t rows_in_file(std::FILE* f, int count, std::uint64_t row_bytes) {
  // Measures the bytes left by seeking to the end and back. Example: 1200 bytes left, row_bytes 12
  // and count 500 reserve 100 rows; when the position cannot be told the count is capped at
  // kChunkRows, and when seeking back fails nothing is reserved.
  const long here = std::ftell(f);
  if (here < 0 || row_bytes == 0 || std::fseek(f, 0, SEEK_END) != 0) return capped_reserve(count);
  const long end = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0 || end < here) return 0;
  const std::uint64_t fit = static_cast<std::uint64_t>(end - here) / row_bytes;
  return static_cast<std::size_t>(std::min<std::uint64_t>(fit, static_cast<std::uint64_t>(std::max(count, 0))));
}
// Reads a file ahead in blocks, never past the bytes that the rows still to
// come must hold, so that the stream ends where the rows end.
class RowBlockReader {
 public:
  // Works in blocks of up to 1 MiB; rows peeked whole are decoded straight from the block, while
  // rows crossing a block edge are copied out with read().
  explicit RowBlockReader(std::FILE* f) : f(f), buffer(1 << 20) {}

  // Copies `bytes` bytes to `out`; `ahead` (at least `bytes`) is how many
  // bytes from here the file must hold. False when the file ends first.
  bool read(void* out, std::size_t bytes, std::uint64_t ahead) {
    unsigned char* to = static_cast<unsigned char*>(out);
    while (bytes > 0) {
      // A refill happens only once the block is used up, so no unread byte is lost; ahead shrinks
      // with each copy, so a refill asks for no more than the rows still due.
      if (pos == len && !refill(bytes, ahead)) return false;
      const std::size_t n = std::min(bytes, len - pos);
      std::memcpy(to, &buffer[pos], n);
      to += n;
      pos += n;
      bytes -= n;
      ahead -= n;
    }
    return true;
  }

  // The next `bytes` bytes when the block in hand holds them all, else null;
  // skip() then steps over them.
  const unsigned char* peek(std::size_t bytes) const {
    return len - pos >= bytes ? &buffer[pos] : nullptr;
  }
  // Valid only after peek returned non-null for the same count.
  void skip(std::size_t bytes) { pos += bytes; }

 private:
  // Reads min(ahead, block size) bytes: with ahead 100 only 100 bytes are taken, leaving the
  // stream just past the rows. Succeeds when the part of `bytes` that fits in a block arrived and
  // the read was not empty.
  bool refill(std::size_t bytes, std::uint64_t ahead) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(ahead, buffer.size()));
    pos = 0;
    len = std::fread(buffer.data(), 1, wanted, f);
    return len >= std::min(bytes, wanted) && len > 0;
  }

  std::FILE* f;
  std::vector<unsigned char> buffer;
  std::size_t pos = 0, len = 0;
};
}  // namespace

// Leaves the stream at the first byte that is neither whitespace nor inside a '#' comment running
// to the end of its line.
void skip_blanks_and_comments(std::FILE* f) {
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (std::isspace(c)) continue;
    if (c == '#') {
      while ((c = std::getc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    std::ungetc(c, f);
    return;
  }
}

// The low byte of 1 comes first in memory only on a little-endian host.
bool host_is_little_endian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Widths are fixed at 2, 4 and 8 bytes for these types.
void byte_swap(short& value) { reverse_bytes(&value, 2); }
void byte_swap(unsigned short& value) { reverse_bytes(&value, 2); }
void byte_swap(int& value) { reverse_bytes(&value, 4); }
void byte_swap(unsigned& value) { reverse_bytes(&value, 4); }
void byte_swap(float& value) { reverse_bytes(&value, 4); }
void byte_swap(double& value) { reverse_bytes(&value, 8); }

// Keeps need_swap when the first position, read in the declared order, has all three coordinates
// within 1e10 of zero; otherwise flips it if the other byte order gives such coordinates, and
// leaves it when neither does.
void detect_swapped_input(const Vec<3, float>& first, bool& need_swap) {
  const Vec<3, float> as_declared = need_swap ? swapped(first) : first;
  if (plausible(as_declared[0]) && plausible(as_declared[1]) && plausible(as_declared[2]))
    return;
  const Vec<3, float> other = need_swap ? first : swapped(first);
  if (plausible(other[0]) && plausible(other[1]) && plausible(other[2])) {
    progress_printf("Compensating for bogus endianness...\n");
    need_swap = !need_swap;
  }
}

// Appends nverts positions in chunks of kChunkRows; a short read returns false with the array
// already grown.
bool scan_xyz_block(std::FILE* f, std::vector<Vec<3, float>>& vertices, bool need_swap,
                    int nverts) {
  std::int64_t remaining = nverts;
  while (remaining > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kChunkRows));
    const std::size_t old = vertices.size();
    vertices.resize(old + n);
    if (std::fread(&vertices[old][0], 12 * n, 1, f) != 1) return false;
    if (need_swap)
      for (std::size_t k = old; k < vertices.size(); k++) vertices[k] = swapped(vertices[k]);
    remaining -= static_cast<std::int64_t>(n);
  }
  return true;
}

bool scan_vertices_binary(std::FILE* f, TriMesh* mesh, bool& need_swap, int nverts, int vert_len,
                          int pos_offset, int normal_offset, int color_offset,
                          bool colors_are_floats, int confidence_offset) {
  // A row must hold at least one position of 12 bytes.
  if (nverts < 1 || vert_len < 12 || pos_offset < 0) return false;
  const VertexRowLayout layout{pos_offset, normal_offset, color_offset, confidence_offset,
                               colors_are_floats};
  if (!binary_layout_fits(layout, vert_len)) return false;

  const std::size_t base = mesh->vertices.size();
  std::vector<unsigned char> row(static_cast<std::size_t>(vert_len));
  // The first row is read and decoded alone so that its position can settle the byte order before
  // any other row; need_swap is a reference, so the caller sees the choice too.
  if (std::fread(row.data(), row.size(), 1, f) != 1) return false;
  grow_vertex_arrays(mesh, layout, base + 1);
  detect_swapped_input(vec_at(row.data(), pos_offset), need_swap);
  decode_vertex_row(mesh, layout, row.data(), base, need_swap);
  progress_printf("\n  Reading %d vertices... ", nverts);

  // Rows of 12 bytes are read as packed positions in one bulk pass, reserving no more than the
  // file can hold.
  if (vert_len == 12 && nverts > 1) {
    mesh->vertices.reserve(mesh->vertices.size() + rows_in_file(f, nverts - 1, 12));
    return scan_xyz_block(f, mesh->vertices, need_swap, nverts - 1);
  }

  RowBlockReader reader(f);
  const std::size_t row_bytes = row.size();
  for (std::size_t i = 1; i < static_cast<std::size_t>(nverts); i++) {
    // Arrays grow kChunkRows rows ahead of i, capped at nverts: for 200000 vertices they reach
    // base+65537, base+131073, base+196609, then base+200000.
    if (base + i == mesh->vertices.size())
      grow_vertex_arrays(mesh, layout,
                         base + std::min<std::size_t>(static_cast<std::size_t>(nverts),
                                                      i + kChunkRows));
    const unsigned char* data = reader.peek(row_bytes);
    if (data != nullptr) {
      reader.skip(row_bytes);
    } else {
      // ahead covers every row still to read, so the reader never takes bytes beyond the vertex
      // block.
      const std::uint64_t ahead = row_bytes * static_cast<std::uint64_t>(nverts - i);
      if (!reader.read(row.data(), row_bytes, ahead)) return false;
      data = row.data();
    }
    decode_vertex_row(mesh, layout, data, base + i, need_swap);
  }
  return true;
}

// The fields of a row are walked by position j: position, normal and color take three fields,
// confidence one, and any other field is skipped as one word.
bool scan_vertices_text(std::FILE* f, TriMesh* mesh, int nverts, int vert_len, int pos_offset,
                        int normal_offset, int color_offset, bool colors_are_floats,
                        int confidence_offset) {
  if (nverts < 1 || vert_len < 3 || pos_offset < 0) return false;
  const VertexRowLayout layout{pos_offset, normal_offset, color_offset, confidence_offset,
                               colors_are_floats};
  const std::size_t base = mesh->vertices.size();
  skip_blanks_and_comments(f);
  progress_printf("\n  Reading %d vertices... ", nverts);
  for (std::size_t i = 0; i < static_cast<std::size_t>(nverts); i++) {
    if (base + i == mesh->vertices.size())
      grow_vertex_arrays(mesh, layout,
                         base + std::min<std::size_t>(static_cast<std::size_t>(nverts),
                                                      i + kChunkRows));
    const std::size_t v = base + i;
    for (int j = 0; j < vert_len;) {
      // Checks run in this order, so if offsets coincide the earlier attribute is read.
      if (j == pos_offset) {
        Vec<3, float>& p = mesh->vertices[v];
        if (std::fscanf(f, "%f %f %f", &p[0], &p[1], &p[2]) != 3) return false;
        j += 3;
      } else if (j == normal_offset) {
        Vec<3, float>& n = mesh->normals[v];
        if (std::fscanf(f, "%f %f %f", &n[0], &n[1], &n[2]) != 3) return false;
        j += 3;
      } else if (j == color_offset) {
        if (colors_are_floats) {
          float r, g, b;
          if (std::fscanf(f, "%f %f %f", &r, &g, &b) != 3) return false;
          mesh->colors[v] = Color(r, g, b);
        } else {
          int r, g, b;
          if (std::fscanf(f, "%d %d %d", &r, &g, &b) != 3) return false;
          mesh->colors[v] = Color(r, g, b);
        }
        j += 3;
      } else if (j == confidence_offset) {
        if (std::fscanf(f, "%f", &mesh->confidence[v]) != 1) return false;
        j++;
      } else {
        // %*s gives EOF only when input ends before the word.
        if (std::fscanf(f, "%*s") == EOF) return false;
        j++;
      }
    }
  }
  return true;
}

// Each row is index_offset leading bytes, which hold the count when count_offset >= 0, then the
// indices, then face_skip trailing bytes; without a count every face has three indices.
bool scan_faces_binary(std::FILE* f, TriMesh* mesh, bool need_swap, int nfaces, int face_len,
                       int count_offset, int index_offset) {
  if (nfaces < 0 || index_offset < 0) return false;
  if (nfaces == 0) return true;
  // The count must lie inside the bytes read before the indices.
  if (count_offset >= index_offset) return false;
  progress_printf("\n  Reading %d faces... ", nfaces);
  const int face_skip = std::max(0, face_len - index_offset);
  // Bytes that every face surely holds; a row of three indices most often.
  const std::uint64_t row_least =
      static_cast<std::uint64_t>(index_offset) + face_skip + (count_offset >= 0 ? 0 : 12);
  // The reserve assumes a triangle per row, adding 12 index bytes when a count leaves them
  // uncertain.
  mesh->faces.reserve(mesh->faces.size() + rows_in_file(f, nfaces, row_least + (count_offset >= 0 ? 12 : 0)));
  // Holds either the leading or the trailing bytes of one row; the extra byte keeps it non-empty
  // when both are zero.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::max(index_offset, face_skip)) +
                                    1);
  RowBlockReader reader(f);
  // A triangle row wholly in the block in hand is decoded in place.
  const std::size_t triangle_row = static_cast<std::size_t>(index_offset) + 12 + face_skip;
  std::vector<int> thisface;
  for (int i = 0; i < nfaces; i++) {
    if (const unsigned char* row = reader.peek(triangle_row)) {
      int ninds = 3;
      if (count_offset >= 0) {
        // A count directly before the indices is a 4-byte int; anywhere else it is one unsigned
        // byte, 0 to 255.
        if (index_offset - count_offset == 4) {
          std::memcpy(&ninds, row + count_offset, 4);
          if (need_swap) byte_swap(ninds);
        } else {
          ninds = row[count_offset];
        }
      }
      // A non-triangle falls through with nothing skipped, so the slow path reads the same row
      // again.
      if (ninds == 3) {
        int corner[3];
        std::memcpy(corner, row + index_offset, 12);
        if (need_swap) {
          byte_swap(corner[0]);
          byte_swap(corner[1]);
          byte_swap(corner[2]);
        }
        mesh->faces.emplace_back(corner[0], corner[1], corner[2]);
        reader.skip(triangle_row);
        continue;
      }
    }
    // The least bytes that the faces after this one must still hold; every read adds it to ahead,
    // so a refill stays inside the face block.
    const std::uint64_t later = row_least * static_cast<std::uint64_t>(nfaces - 1 - i);
    // index_offset 0 means there are no leading bytes to read.
    if (index_offset > 0 &&
        !reader.read(buffer.data(), static_cast<std::size_t>(index_offset), row_least + later))
      return false;
    int this_ninds = 3;
    if (count_offset >= 0) {
      if (index_offset - count_offset == 4) {
        std::memcpy(&this_ninds, buffer.data() + count_offset, 4);
        if (need_swap) byte_swap(this_ninds);
      } else {
        this_ninds = buffer[static_cast<std::size_t>(count_offset)];
      }
    }
    // A negative count ends the read; zero gives an empty face that split_polygon ignores.
    if (this_ninds < 0) return false;
    thisface.clear();
    // Grown by chunks, so that a count in the file allocates no more than it holds.
    for (std::int64_t left = this_ninds; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunkRows));
      const std::size_t old = thisface.size();
      thisface.resize(old + n);
      if (!reader.read(&thisface[old], sizeof(int) * n,
                       sizeof(int) * static_cast<std::uint64_t>(left) + face_skip + later))
        return false;
      if (need_swap)
        for (std::size_t k = old; k < thisface.size(); k++) byte_swap(thisface[k]);
      left -= static_cast<std::int64_t>(n);
    }
    split_polygon(mesh, thisface, mesh->faces);
    if (face_skip > 0 &&
        !reader.read(buffer.data(), static_cast<std::size_t>(face_skip), face_skip + later))
      return false;
  }
  return true;
}

// A row has face_len fields plus the indices; a count at count_offset replaces the default of
// three and so lengthens the loop. Example: face_len 1, count_offset 0, index_offset 1 and the
// line "4 7 8 9 10" read count 4, then indices 7 to 10.
bool scan_faces_text(std::FILE* f, TriMesh* mesh, int nfaces, int face_len, int count_offset,
                     int index_offset, bool skip_rest_of_line) {
  if (nfaces < 0 || index_offset < 0) return false;
  if (nfaces == 0) return true;
  // The text size is not measured, so the reserve is only capped.
  mesh->faces.reserve(mesh->faces.size() + capped_reserve(nfaces));
  skip_blanks_and_comments(f);
  progress_printf("\n  Reading %d faces... ", nfaces);
  std::vector<int> thisface;
  for (int i = 0; i < nfaces; i++) {
    thisface.clear();
    int this_face_count = 3;
    for (std::int64_t j = 0; j < static_cast<std::int64_t>(face_len) + this_face_count; j++) {
      if (j >= index_offset && j < static_cast<std::int64_t>(index_offset) + this_face_count) {
        int index;
        if (std::fscanf(f, " %d", &index) != 1) {
          progress_printf("Couldn't read vertex index %d for face %d\n",
                          static_cast<int>(j - index_offset), i);
          return false;
        }
        thisface.push_back(index);
      } else if (j == count_offset) {
        if (std::fscanf(f, " %d", &this_face_count) != 1) {
          progress_printf("Couldn't read vertex count for face %d\n", i);
          return false;
        }
      } else {
        if (std::fscanf(f, "%*s") == EOF) return false;
      }
    }
    split_polygon(mesh, thisface, mesh->faces);
    // Anything after the last field on the line is discarded.
    if (skip_rest_of_line) {
      int c;
      while ((c = std::getc(f)) != EOF && c != '\n') {
      }
    }
  }
  return true;
}

// A 4-byte length, then that many 4-byte entries, swapped like the rest of the file.
bool scan_strips(std::FILE* f, TriMesh* mesh, bool need_swap) {
  int striplen;
  if (std::fread(&striplen, 4, 1, f) != 1) return false;
  if (need_swap) byte_swap(striplen);
  if (striplen < 0) return false;
  progress_printf("\n  Reading triangle strips... ");
  return read_ints_binary(f, mesh->strips, striplen, need_swap);
}

// Comments are skipped before the length and before the first entry only.
bool scan_strips(std::FILE* f, TriMesh* mesh) {
  skip_blanks_and_comments(f);
  int striplen;
  if (std::fscanf(f, "%d", &striplen) != 1 || striplen < 0) return false;
  mesh->strips.reserve(mesh->strips.size() + capped_reserve(striplen));
  progress_printf("\n  Reading triangle strips... ");
  skip_blanks_and_comments(f);
  for (int i = 0; i < striplen; i++) {
    int entry;
    if (std::fscanf(f, "%d", &entry) != 1) return false;
    mesh->strips.push_back(entry);
  }
  return true;
}

namespace {
// Cells are appended as they are read; each keeps the last value of its list.
template <class ReadLength, class ReadIndex>
bool scan_grid_cells(TriMesh* mesh, ReadLength read_length, ReadIndex read_index) {
  progress_printf("\n  Reading range grid... ");
  const std::int64_t ncells = static_cast<std::int64_t>(mesh->num_cols) * mesh->num_rows;
  if (mesh->num_cols < 0 || mesh->num_rows < 0) return false;
  mesh->range_grid.clear();
  mesh->range_grid.reserve(static_cast<std::size_t>(std::min<std::int64_t>(ncells, kChunkRows)));
  for (std::int64_t i = 0; i < ncells; i++) {
    int length;
    if (!read_length(length)) return false;
    int cell = -1;
    for (int k = 0; k < length; k++)
      if (!read_index(cell)) return false;
    mesh->range_grid.push_back(cell);
  }
  return true;
}
}  // namespace

bool scan_range_grid(std::FILE* f, TriMesh* mesh, bool need_swap) {
  return scan_grid_cells(
      mesh,
      [f](int& length) {
        const int c = std::getc(f);
        length = c;
        return c != EOF;
      },
      [f, need_swap](int& cell) {
        if (std::fread(&cell, 4, 1, f) != 1) return false;
        if (need_swap) byte_swap(cell);
        return true;
      });
}

bool scan_range_grid(std::FILE* f, TriMesh* mesh) {
  return scan_grid_cells(
      mesh, [f](int& length) { return std::fscanf(f, "%d", &length) == 1; },
      [f](int& cell) { return std::fscanf(f, "%d", &cell) == 1; });
}

// Fewer than three corners add nothing, triangles go in as they are, quads are cut along the
// shorter diagonal, and larger polygons become a fan from corner 0, so five corners give (0,1,2),
// (0,2,3), (0,3,4).
void split_polygon(TriMesh* mesh, const std::vector<int>& thisface,
                   std::vector<TriMesh::Face>& faces) {
  const std::size_t n = thisface.size();
  if (n < 3) return;
  if (n == 3) {
    faces.emplace_back(thisface[0], thisface[1], thisface[2]);
    return;
  }
  if (n == 4) {
    const int nv = static_cast<int>(mesh->vertices.size());
    bool known = true;
    for (int corner : thisface) known = known && corner >= 0 && corner < nv;
    // Corners without a position (not yet read, or corrupt) take the 1-3 diagonal.
    bool cut_02 = false;
    if (known) {
      const float d02 = vec_distance_sq(mesh->vertices[thisface[0]], mesh->vertices[thisface[2]]);
      const float d13 = vec_distance_sq(mesh->vertices[thisface[1]], mesh->vertices[thisface[3]]);
      // Example: d02 of 1 and d13 of 4 pick the 0-2 diagonal, giving (0,1,2) and (0,2,3); a tie
      // takes the 1-3 diagonal.
      cut_02 = d13 > d02;
    }
    if (cut_02) {
      faces.emplace_back(thisface[0], thisface[1], thisface[2]);
      faces.emplace_back(thisface[0], thisface[2], thisface[3]);
    } else {
      faces.emplace_back(thisface[1], thisface[2], thisface[3]);
      faces.emplace_back(thisface[1], thisface[3], thisface[0]);
    }
    return;
  }
  for (std::size_t i = 2; i < n; i++) faces.emplace_back(thisface[0], thisface[i - 1], thisface[i]);
}

}  // namespace meshlib
