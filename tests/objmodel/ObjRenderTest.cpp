/*
 * Loads small OBJ models from text written to a temporary folder, clears the recorded GL calls,
 * then renders or compiles a display list and compares the recorded call names and arguments with
 * what each mode should produce. The recording is cleared after loading and before the call under
 * test, so only that call's output is compared. Mode bits the model has no data for, and unknown
 * bits, are expected to drop out of the output rather than fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjFixtures.h"
#include "platform/GlStandIn.h"
#include "support/TempDir.h"

namespace {

using Platform::GlCall;

// Names of all recorded calls in the order they were made, so a whole rendering can be compared as
// one sequence.
std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const GlCall& call : Platform::GlRecording()) names.push_back(call.name);
  return names;
}

// Picks out the recorded calls with one name, in order, so a test can index, say, the second
// material call without counting everything around it.
std::vector<const GlCall*> CallsNamed(const std::string& name) {
  std::vector<const GlCall*> calls;
  for (const GlCall& call : Platform::GlRecording())
    if (call.name == name) calls.push_back(&call);
  return calls;
}

// Two groups: "body" (material red, one triangle) and "default" (no material, one triangle).
std::unique_ptr<ObjModel> TwoGroupModel(const TempDir& dir) {
  // Ns 1000 here is expected to reach glMaterialf as shininess 128 in the first render test.
  dir.Write("lib.mtl", "newmtl red\nKa 0.5 0 0\nKd 1 0 0\nKs 0.25 0.25 0.25\nNs 1000\n");
  // The first face comes before any "g" line and lands in the "default" group; the second lands in
  // "body" with material red.
  return LoadModel(dir.Write("m.obj",
                             "mtllib lib.mtl\n"
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                             "f 1 2 3\n"
                             "g body\nusemtl red\nf 1 4 2\n"));
}

}  // namespace

TEST(ObjRender, DrawsEveryGroupWithItsMaterialBetweenOneBeginAndEnd) {
  TempDir dir;
  const auto model = TwoGroupModel(dir);
  // Only the x offset is set, so the translation recorded below must be exactly {2, 0, 0}.
  model->drawOffset[0] = 2;  // the translation comes from the record
  Platform::GlClearRecording();
  model->omRender(OBJ_MODE_MATERIAL | OBJ_MODE_COLOR | OBJ_MODE_FACET_NORMALS);
  // Per group with material and facet normals: ambient, diffuse and specular, then shininess, then
  // one normal for the whole triangle and its three corners.
  const std::vector<std::string> group = {"glMaterialfv", "glMaterialfv", "glMaterialfv",
                                          "glMaterialf",  "glNormal3fv",  "glVertex3fv",
                                          "glVertex3fv",  "glVertex3fv"};
  // Colour together with material starts by disabling colour material; colour alone enables it
  // instead, as the next test shows.
  std::vector<std::string> expected = {"glDisable", "glPushMatrix", "glTranslatef", "glBegin"};
  expected.insert(expected.end(), group.begin(), group.end());
  expected.insert(expected.end(), group.begin(), group.end());
  expected.insert(expected.end(), {"glEnd", "glPopMatrix"});
  EXPECT_EQ(CallNames(), expected);

  const auto& calls = Platform::GlRecording();
  EXPECT_EQ(calls[0].args, (std::vector<unsigned>{Platform::GL_COLOR_MATERIAL}));
  EXPECT_EQ(calls[2].values, (std::vector<float>{2, 0, 0}));
  EXPECT_EQ(calls[3].args, (std::vector<unsigned>{Platform::GL_TRIANGLES}));
  // "body" is the newer group, drawn first with red; then "default".
  const auto materials = CallsNamed("glMaterialfv");
  ASSERT_EQ(materials.size(), 6u);
  EXPECT_EQ(materials[0]->args,
            (std::vector<unsigned>{Platform::GL_FRONT_AND_BACK, Platform::GL_AMBIENT}));
  EXPECT_EQ(materials[0]->values, (std::vector<float>{0.5f, 0, 0, 1}));
  EXPECT_EQ(materials[1]->args,
            (std::vector<unsigned>{Platform::GL_FRONT_AND_BACK, Platform::GL_DIFFUSE}));
  EXPECT_EQ(materials[1]->values, (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(materials[2]->args,
            (std::vector<unsigned>{Platform::GL_FRONT_AND_BACK, Platform::GL_SPECULAR}));
  // Index 4 is the diffuse colour of the second group drawn, "default", which has no material of
  // its own and gets 0.8 grey.
  EXPECT_EQ(materials[4]->values, (std::vector<float>{0.8f, 0.8f, 0.8f, 1}));
  const auto shininess = CallsNamed("glMaterialf");
  EXPECT_EQ(shininess[0]->args,
            (std::vector<unsigned>{Platform::GL_FRONT_AND_BACK, Platform::GL_SHININESS}));
  EXPECT_EQ(shininess[0]->values, (std::vector<float>{128}));
  // Triangle (1, 4, 2) lies in y = 0: (0, 0, 1) x (1, 0, 0) = +y.
  const auto normals = CallsNamed("glNormal3fv");
  EXPECT_EQ(normals[0]->values, (std::vector<float>{0, 1, 0}));
  const auto vertices = CallsNamed("glVertex3fv");
  ASSERT_EQ(vertices.size(), 6u);
  // Corner 1 of the first triangle drawn, (1, 4, 2), is vertex 4 at (0, 0, 1); corner 5 is the
  // last corner of "default" (1, 2, 3), vertex 3 at (0, 1, 0).
  EXPECT_EQ(vertices[1]->values, (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(vertices[5]->values, (std::vector<float>{0, 1, 0}));
}

// One rendering per case, each compared by call names only; the plain model has neither materials
// nor texture coordinates.
TEST(ObjRender, ModeIsReducedToWhatTheModelHolds) {
  TempDir dir;
  const auto withMaterials = TwoGroupModel(dir);
  const auto plain = LoadModel(dir.Write("plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  struct Case {
    const ObjModel* model;
    unsigned mode;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // No materials: colour and material dropped; no texture coordinates: dropped; unknown bits
      // ignored.
      {plain.get(),
       OBJ_MODE_COLOR | OBJ_MODE_MATERIAL | OBJ_MODE_TEXCOORDS | 64,
       {"glPushMatrix", "glTranslatef", "glBegin", "glVertex3fv", "glVertex3fv", "glVertex3fv",
        "glEnd", "glPopMatrix"}},
      // Both normal kinds: one normal per corner.
      {plain.get(),
       OBJ_MODE_FACET_NORMALS | OBJ_MODE_VERTEX_NORMALS,
       {"glPushMatrix", "glTranslatef", "glBegin", "glNormal3fv", "glVertex3fv", "glNormal3fv",
        "glVertex3fv", "glNormal3fv", "glVertex3fv", "glEnd", "glPopMatrix"}},
      // Colour alone: the diffuse colour per group.
      {withMaterials.get(),
       OBJ_MODE_COLOR,
       {"glEnable", "glPushMatrix", "glTranslatef", "glBegin", "glColor3fv", "glVertex3fv",
        "glVertex3fv", "glVertex3fv", "glColor3fv", "glVertex3fv", "glVertex3fv", "glVertex3fv",
        "glEnd", "glPopMatrix"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Platform::GlClearRecording();
    // Case holds const pointers so the table can be built from both models, but rendering needs a
    // non-const model.
    const_cast<ObjModel*>(c.model)->omRender(c.mode);
    EXPECT_EQ(CallNames(), c.expected);
  }
  // Runs after the loop, so the recording holds the colour-only case; the first colour call is the
  // "body" group's diffuse red.
  EXPECT_EQ(CallsNamed("glColor3fv")[0]->values, (std::vector<float>{1, 0, 0}));
}

TEST(ObjRender, DisplayListWrapsOneRendering) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  Platform::GlClearRecording();
  // Mode 0 asks for vertices alone, so the compiled body is just the bare triangle between the
  // matrix push and pop.
  const unsigned list = model->omBuildDisplayList(0);
  EXPECT_NE(list, 0u);
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{"glGenLists", "glNewList", "glPushMatrix", "glTranslatef",
                                      "glBegin", "glVertex3fv", "glVertex3fv", "glVertex3fv",
                                      "glEnd", "glPopMatrix", "glEndList"}));
  // The second call opens the list under the name returned above, in compile mode.
  EXPECT_EQ(Platform::GlRecording()[1].args, (std::vector<unsigned>{list, Platform::GL_COMPILE}));

  // No list name to be had: nothing is compiled and 0 is returned.
  Platform::GlRefuseLists(true);
  Platform::GlClearRecording();
  testing::internal::CaptureStderr();
  EXPECT_EQ(model->omBuildDisplayList(0), 0u);
  const std::string errors = testing::internal::GetCapturedStderr();
  // Restored straight after the call so later tests get list names again.
  Platform::GlRefuseLists(false);
  // Only the allocation attempt is recorded; no list is opened after it fails.
  EXPECT_EQ(CallNames(), std::vector<std::string>{"glGenLists"});
  EXPECT_EQ(errors, "omBuildDisplayList() failed: no display list name available.\n");
}
