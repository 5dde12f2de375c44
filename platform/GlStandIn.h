// Stand-in for the fixed-function drawing calls used by the OBJ model library.
// No drawing happens: every call is appended to a process-wide recording so
// that the order and arguments of the calls can be inspected.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// Enumerants of the drawing calls; the values are our own.
enum GlEnum : unsigned {
  GL_TRIANGLES = 1,
  GL_COLOR_MATERIAL,
  GL_FRONT_AND_BACK,
  GL_AMBIENT,
  GL_DIFFUSE,
  GL_SPECULAR,
  GL_SHININESS,
  GL_COMPILE,
};

void glBegin(GlEnum mode);
void glEnd();
void glVertex3fv(const float* v);
void glNormal3fv(const float* v);
void glTexCoord2fv(const float* v);
void glColor3fv(const float* v);
// `params` holds four components.
void glMaterialfv(GlEnum face, GlEnum name, const float* params);
void glMaterialf(GlEnum face, GlEnum name, float param);
void glEnable(GlEnum capability);
void glDisable(GlEnum capability);
void glPushMatrix();
void glPopMatrix();
void glTranslatef(float x, float y, float z);
// First of `range` consecutive new list names; 0 when none can be given.
unsigned glGenLists(int range);
void glNewList(unsigned list, GlEnum mode);
void glEndList();

// One recorded call: its name, its enumerant or integer arguments and its
// float arguments, in argument order.
struct GlCall {
  std::string name;
  std::vector<unsigned> args;
  std::vector<float> values;
};

// The calls made since the last GlClearRecording.
const std::vector<GlCall>& GlRecording();
void GlClearRecording();
// While set, glGenLists gives no names (returns 0), as when lists run out.
void GlRefuseLists(bool refuse);

}  // namespace Platform
