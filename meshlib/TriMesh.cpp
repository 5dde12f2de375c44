// The mesh record's life cycle, the message channels and the face helpers.
#include "meshlib/TriMesh.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace meshlib {

namespace {
// Starts at 1, so progress messages are shown until the level is set to 0; any nonzero level shows
// them.
int current_message_level = 1;
MessageHook progress_hook = nullptr;
MessageHook error_hook = nullptr;

constexpr int kMessageBufferBytes = 1024;

void deliver(MessageHook hook, const char* format, std::va_list args) {
  char text[kMessageBufferBytes];
  // Text longer than 1023 characters is cut off, since vsnprintf always leaves room for the
  // terminating NUL.
  std::vsnprintf(text, sizeof(text), format, args);
  if (hook) {
    hook(text);
  } else {
    // Flushed at once, so each message appears in order even when stderr is buffered.
    std::fprintf(stderr, "%s", text);
    std::fflush(stderr);
  }
}
}  // namespace

// vector::clear keeps each array's capacity. A grid size of -1 marks that there is no range grid.
void clear_all(TriMesh* mesh) {
  mesh->vertices.clear();
  mesh->faces.clear();
  mesh->strips.clear();
  mesh->range_grid.clear();
  mesh->colors.clear();
  mesh->confidence.clear();
  mesh->vertex_marks.clear();
  mesh->normals.clear();
  mesh->aux_vec3s_1.clear();
  mesh->aux_vec3s_2.clear();
  mesh->aux_floats_1.clear();
  mesh->aux_floats_2.clear();
  mesh->aux_vec4s.clear();
  mesh->face_corner_areas.clear();
  mesh->vertex_areas.clear();
  mesh->adjacent_vertices.clear();
  mesh->incident_faces.clear();
  mesh->opposite_faces.clear();
  mesh->num_cols = mesh->num_rows = -1;
  mesh->mark_counter = 0;
  mesh->bounds.valid = false;
  mesh->enclosing_sphere.valid = false;
}

void set_message_level(int level) { current_message_level = level; }
int message_level() { return current_message_level; }
void set_progress_hook(MessageHook hook) { progress_hook = hook; }
void set_error_hook(MessageHook hook) { error_hook = hook; }

void progress_printf(const char* format, ...) {
  // The level is checked before any formatting, so a silenced message costs nothing; errors ignore
  // the level.
  if (current_message_level == 0) return;
  std::va_list args;
  va_start(args, format);
  deliver(progress_hook, format, args);
  va_end(args);
}

void error_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  deliver(error_hook, format, args);
  va_end(args);
}

float vec_length(const Vec<3, float>& v) { return std::sqrt(vec_length_sq(v)); }

Vec<3, float> vec_normalize(Vec<3, float>& v) {
  float length = vec_length(v);
  // For example, (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
  if (length > 0.0f) {
    float inverse = 1.0f / length;
    v[0] *= inverse;
    v[1] *= inverse;
    v[2] *= inverse;
  } else {
    v = Vec<3, float>(1.0f, 0.0f, 0.0f);
  }
  return v;
}

Vec<3, float> face_normal(TriMesh* mesh, int i) {
  if (mesh->faces.empty()) ensure_faces(mesh);
  const TriMesh::Face& f = mesh->faces[i];
  // The result is not unit length: its length is the face's area. For example, the corners
  // (0,0,0), (1,0,0) and (0,1,0) give (0, 0, 0.5).
  return triangle_normal(mesh->vertices[f[0]], mesh->vertices[f[1]], mesh->vertices[f[2]]);
}

void ensure_faces(TriMesh* mesh) {
  if (!mesh->faces.empty()) return;
  // Strips take precedence over the range grid; faces built from the grid have their slivers
  // dropped.
  if (!mesh->strips.empty()) {
    strips_to_faces(mesh);
  } else if (!mesh->range_grid.empty()) {
    grid_to_faces(mesh, true);
  }
}

}  // namespace meshlib
