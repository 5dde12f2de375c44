/*
 * Records each drawing call by name, with its integer and float arguments, in one process-wide
 * Recorder instead of drawing. Tests read the calls back with GlRecording, empty them with
 * GlClearRecording and make glGenLists fail with GlRefuseLists.
 */
#include "GlStandIn.h"

#include <utility>

namespace Platform {

namespace {

struct Recorder {
  std::vector<GlCall> calls;
  // Starts at 1, so a given name is never 0, which glGenLists returns to mean none.
  unsigned nextList = 1;
  bool refuseLists = false;
};

Recorder& recorder() {
  static Recorder instance;
  return instance;
}

void record(const char* name, std::vector<unsigned> args, std::vector<float> values) {
  recorder().calls.push_back(GlCall{name, std::move(args), std::move(values)});
}

}  // namespace

void glBegin(GlEnum mode) { record("glBegin", {mode}, {}); }
void glEnd() { record("glEnd", {}, {}); }
// The vector calls copy the components they read, so the pointer must reach three floats (two for
// glTexCoord2fv).
void glVertex3fv(const float* v) { record("glVertex3fv", {}, {v[0], v[1], v[2]}); }
void glNormal3fv(const float* v) { record("glNormal3fv", {}, {v[0], v[1], v[2]}); }
void glTexCoord2fv(const float* v) { record("glTexCoord2fv", {}, {v[0], v[1]}); }
void glColor3fv(const float* v) { record("glColor3fv", {}, {v[0], v[1], v[2]}); }

void glMaterialfv(GlEnum face, GlEnum name, const float* params) {
  record("glMaterialfv", {face, name}, {params[0], params[1], params[2], params[3]});
}

void glMaterialf(GlEnum face, GlEnum name, float param) {
  record("glMaterialf", {face, name}, {param});
}

void glEnable(GlEnum capability) { record("glEnable", {capability}, {}); }
void glDisable(GlEnum capability) { record("glDisable", {capability}, {}); }
void glPushMatrix() { record("glPushMatrix", {}, {}); }
void glPopMatrix() { record("glPopMatrix", {}, {}); }
void glTranslatef(float x, float y, float z) { record("glTranslatef", {}, {x, y, z}); }

unsigned glGenLists(int range) {
  Recorder& state = recorder();
  unsigned first = 0;
  // Names come in consecutive blocks: with nextList at 1, glGenLists(3) returns 1 and leaves
  // nextList at 4. A refusal or a range of 0 or less returns 0 without moving nextList, and the
  // call is recorded either way.
  if (!state.refuseLists && range > 0) {
    first = state.nextList;
    state.nextList += static_cast<unsigned>(range);
  }
  record("glGenLists", {static_cast<unsigned>(range)}, {});
  return first;
}

void glNewList(unsigned list, GlEnum mode) { record("glNewList", {list, mode}, {}); }
void glEndList() { record("glEndList", {}, {}); }

const std::vector<GlCall>& GlRecording() { return recorder().calls; }
void GlClearRecording() { recorder().calls.clear(); }
void GlRefuseLists(bool refuse) { recorder().refuseLists = refuse; }

}  // namespace Platform
