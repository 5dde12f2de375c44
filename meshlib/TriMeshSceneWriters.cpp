// Writers of a ray-tracer scene, of C++ source that rebuilds the mesh and of
// COLLADA.
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
// Writes the strings in the order given and stops at the first one that fputs fails on. The result
// is false on that failure and true otherwise, so an empty list writes nothing and reports
// success.
bool put_lines(std::FILE* f, std::initializer_list<const char*> lines) {
  for (const char* line : lines)
    if (std::fputs(line, f) == EOF) return false;
  return true;
}

// The file's base name as an identifier: folders and the last ending cut
// off, and every sign an identifier cannot hold made an underscore.
std::string source_base_name(const char* name) {
  std::string base(name);
  const std::size_t slash = base.find_last_of('/');
  // Only '/' counts as a folder separator. For example "out/bunny.ply.cc" becomes "bunny.ply.cc"
  // here, then "bunny.ply" once the last ending is cut, then "bunny_ply".
  if (slash != std::string::npos) base.erase(0, slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  // The cast to unsigned char keeps isalnum defined for bytes above 127, which a plain char could
  // pass as negative values.
  for (char& c : base)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return base;
}

// Writes the head line, then the first count rows as three %.7g numbers each, then the closing
// brace. count must not exceed rows.size(), and Row must index components 0 to 2.
template <class Row>
bool emit_float_table(std::FILE* f, const char* head, const std::vector<Row>& rows, int count) {
  if (std::fputs(head, f) == EOF) return false;
  for (int i = 0; i < count; i++) {
    const Row& v = rows[i];
    if (std::fprintf(f, "\t\t{ %.7g, %.7g, %.7g },\n", double(v[0]), double(v[1]), double(v[2])) <
        0)
      return false;
  }
  return std::fputs("\t};\n", f) != EOF;
}
}  // namespace

// The header lines give a fixed camera, black background and ambient, and one material. Then comes
// the vertex count, one "#vertex" row per vertex with position, normal and a trailing "0 0", and
// one "#shape_triangle" row per face using material 0.
bool save_ray(TriMesh* mesh, std::FILE* f) {
  if (!put_lines(f, {"#camera 0 0 1 0 0 -1 0 1 0 0.2\n", "#background 0 0 0\n", "#ambient 0 0 0\n",
                     "#material_num 1\n", "#material 0 0 0  1 1 1  0 0 0  0 0 0  0 0 1  -1  !!\n"}))
    return false;
  if (std::fprintf(f, "#vertex_num %lu\n", static_cast<unsigned long>(mesh->vertices.size())) < 0)
    return false;
  // Normals are built before the rows are written because the row emitter writes the normal field
  // only when the normal list is non-empty. Colors and confidence are left out here by their null
  // prefixes.
  ensure_normals(mesh);
  if (!emit_vertex_rows_text(mesh, f, "#vertex ", "  ", nullptr, false, nullptr, "  0 0"))
    return false;
  return emit_face_rows(mesh, f, "#shape_triangle 0  ", "");
}

// Generates C++ source for a function that allocates a TriMesh, fills it from static tables and
// returns it. All tables come first, then the statements that copy them. Faces come from
// ensure_faces, so strips or a range grid are written as plain triangles.
bool save_cpp_source(TriMesh* mesh, std::FILE* f, const char* name, bool write_normals,
                     bool float_colors) {
  ensure_faces(mesh);
  if (write_normals) ensure_normals(mesh);
  const int nverts = static_cast<int>(mesh->vertices.size());
  const int nfaces = static_cast<int>(mesh->faces.size());
  // A table without rows would be a zero-size array, and filling from it would
  // index an empty vector: such tables are left out with their statements.
  const bool with_vertices = nverts > 0;
  const bool with_normals = write_normals && with_vertices;
  const bool with_colors = !mesh->colors.empty() && with_vertices;
  const bool with_faces = nfaces > 0;

  if (!put_lines(f, {"#include <cstring>\n", "#include \"TriMesh.h\"\n\n"})) return false;
  // When TriMesh::write sends output to "-", the name passed in is "standard output", so the
  // function is named make_standard_output.
  if (std::fprintf(f, "::meshlib::TriMesh *make_%s()\n{", source_base_name(name).c_str()) < 0)
    return false;
  if (with_vertices &&
      !emit_float_table(f, "\tstatic const float vertdata[][3] = {\n", mesh->vertices, nverts))
    return false;
  if (with_normals &&
      !emit_float_table(f, "\tstatic const float normdata[][3] = {\n", mesh->normals, nverts))
    return false;
  if (with_colors) {
    if (float_colors) {
      if (!emit_float_table(f, "\tstatic const float colordata[][3] = {\n", mesh->colors, nverts))
        return false;
    } else {
      if (std::fputs("\tstatic const unsigned char colordata[][3] = {\n", f) == EOF) return false;
      for (int i = 0; i < nverts; i++) {
        const Color& c = mesh->colors[i];
        // Byte colors go through color_to_byte, so a component of 0.5 becomes 128 (255 * 0.5 + 0.5
        // = 128.0).
        if (std::fprintf(f, "\t\t{ %d, %d, %d },\n", color_to_byte(c[0]), color_to_byte(c[1]),
                         color_to_byte(c[2])) < 0)
          return false;
      }
      if (std::fputs("\t};\n", f) == EOF) return false;
    }
  }
  if (with_faces) {
    if (std::fputs("\tstatic const int facedata[][3] = {\n", f) == EOF) return false;
    for (const TriMesh::Face& face : mesh->faces)
      if (std::fprintf(f, "\t\t{ %d, %d, %d },\n", face[0], face[1], face[2]) < 0) return false;
    if (std::fputs("\t};\n", f) == EOF) return false;
  }

  // The generated function allocates the mesh with new and returns it, so its caller owns the
  // result.
  if (std::fputs("\n\t::meshlib::TriMesh *m = new ::meshlib::TriMesh;\n", f) == EOF) return false;
  // The generated memcpy fills the resized vector from the table in one block, so it takes the
  // vertices to be stored as consecutive triples of floats.
  if (with_vertices &&
      std::fprintf(f,
                   "\tm->vertices.resize(%d);\n"
                   "\t::std::memcpy(&m->vertices[0][0], vertdata, sizeof(vertdata));\n",
                   nverts) < 0)
    return false;
  if (with_colors) {
    // A byte table cannot be copied into float colors byte for byte, so the byte variant emits a
    // loop that builds each Color from its row. The float variant copies the table with memcpy.
    const int written =
        float_colors
            ? std::fprintf(f,
                           "\tm->colors.resize(%d);\n"
                           "\t::std::memcpy(&m->colors[0][0], colordata, sizeof(colordata));\n",
                           nverts)
            : std::fprintf(f,
                           "\tm->colors.resize(%d);\n"
                           "\tfor (int i = 0; i < %d; i++)\n"
                           "\t\tm->colors[i] = ::meshlib::Color(colordata[i]);\n",
                           nverts, nverts);
    if (written < 0) return false;
  }
  if (with_normals &&
      std::fprintf(f,
                   "\tm->normals.resize(%d);\n"
                   "\t::std::memcpy(&m->normals[0][0], normdata, sizeof(normdata));\n",
                   nverts) < 0)
    return false;
  // Faces are copied the same way, as consecutive triples of ints, using nfaces rather than nverts
  // as the element count.
  if (with_faces && std::fprintf(f,
                                 "\tm->faces.resize(%d);\n"
                                 "\t::std::memcpy(&m->faces[0][0], facedata, sizeof(facedata));\n",
                                 nfaces) < 0)
    return false;
  return put_lines(f, {"\n\treturn m;\n", "}\n"});
}

// Writes a COLLADA document with one geometry that holds positions and triangles only; normals and
// colors are not written. A visual scene instantiates that geometry. ensure_faces runs first so
// that strips or grids appear as triangles.
bool save_collada(TriMesh* mesh, std::FILE* f) {
  ensure_faces(mesh);
  const int nverts = static_cast<int>(mesh->vertices.size());
  const int nfaces = static_cast<int>(mesh->faces.size());
  if (!put_lines(f, {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n",
                     "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
                     "version=\"1.4.1\">\n",
                     "<asset>\n", " <contributor/>\n", " <created>2012-01-01T00:00:00Z</created>\n",
                     " <modified>2012-01-01T00:00:00Z</modified>\n", "</asset>\n",
                     "<library_geometries>\n", " <geometry id=\"geom\">\n", "  <mesh>\n",
                     "   <source id=\"v\">\n"}))
    return false;
  // The count here is the number of floats, not vertices. For example 100 vertices give
  // count="300", while the accessor below says count="100" with stride 3.
  if (std::fprintf(f, "    <float_array id=\"coords\" count=\"%d\">\n", 3 * nverts) < 0)
    return false;
  for (const Vec<3, float>& p : mesh->vertices)
    if (std::fprintf(f, "\t%.7g %.7g %.7g\n", double(p[0]), double(p[1]), double(p[2])) < 0)
      return false;
  if (!put_lines(f, {"    </float_array>\n", "    <technique_common>\n"})) return false;
  if (std::fprintf(f, "     <accessor count=\"%d\" source=\"#coords\" stride=\"3\">\n", nverts) < 0)
    return false;
  if (!put_lines(f, {"      <param name=\"X\" type=\"float\"/>\n",
                     "      <param name=\"Y\" type=\"float\"/>\n",
                     "      <param name=\"Z\" type=\"float\"/>\n", "     </accessor>\n",
                     "    </technique_common>\n", "   </source>\n", "   <vertices id=\"vv\">\n",
                     "    <input semantic=\"POSITION\" source=\"#v\"/>\n", "   </vertices>\n"}))
    return false;
  // The triangles have a single VERTEX input at offset 0, so each index in the <p> list is one
  // vertex index, three per triangle.
  if (std::fprintf(f, "   <triangles count=\"%d\">\n", nfaces) < 0) return false;
  if (!put_lines(f,
                 {"    <input offset=\"0\" semantic=\"VERTEX\" source=\"#vv\"/>\n", "    <p>\n"}))
    return false;
  for (const TriMesh::Face& face : mesh->faces)
    if (std::fprintf(f, "\t%d %d %d\n", face[0], face[1], face[2]) < 0) return false;
  return put_lines(
      f, {"    </p>\n", "   </triangles>\n", "  </mesh>\n", " </geometry>\n",
          "</library_geometries>\n", "<library_visual_scenes>\n", " <visual_scene id=\"scene\">\n",
          "  <node>\n", "   <instance_geometry url=\"#geom\"/>\n", "  </node>\n",
          " </visual_scene>\n", "</library_visual_scenes>\n", "<scene>\n",
          " <instance_visual_scene url=\"#scene\"/>\n", "</scene>\n", "</COLLADA>\n"});
}

}  // namespace meshlib
