// The reconstructor's entry on points sampled from a sphere; the PLY file it
// writes is read back here byte by byte.
#include "Reconstructor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "support/TempDir.h"

namespace {

std::string SpherePoints(int count, double radius, double cx) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const double z = -1 + 2.0 * (i + 0.5) / count, r = std::sqrt(1 - z * z), theta = 2.399963 * i;
    const double x = r * std::cos(theta), y = r * std::sin(theta);
    char line[160];
    std::snprintf(line, sizeof(line), "%f %f %f %f %f %f\n", cx + radius * x, radius * y, radius * z, x, y, z);
    text += line;
  }
  return text;
}

struct PlyMesh {
  std::vector<std::string> comments;
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::vector<int>> faces;
  std::string format;
};

PlyMesh ReadPly(const std::string& bytes) {
  PlyMesh mesh;
  const size_t headerEnd = bytes.find("end_header\n");
  EXPECT_NE(headerEnd, std::string::npos);
  std::istringstream header(bytes.substr(0, headerEnd));
  std::string line;
  size_t vertexCount = 0, faceCount = 0;
  while (std::getline(header, line)) {
    if (line.rfind("comment ", 0) == 0) mesh.comments.push_back(line.substr(8));
    if (line.rfind("format ", 0) == 0) mesh.format = line;
    if (line.rfind("element vertex ", 0) == 0) vertexCount = std::stoul(line.substr(15));
    if (line.rfind("element face ", 0) == 0) faceCount = std::stoul(line.substr(13));
  }
  const char* body = bytes.data() + headerEnd + 11;
  for (size_t v = 0; v < vertexCount; ++v, body += 12) {
    std::array<float, 3> p;
    std::memcpy(p.data(), body, 12);
    mesh.vertices.push_back(p);
  }
  for (size_t f = 0; f < faceCount; ++f) {
    const unsigned char n = static_cast<unsigned char>(*body++);
    std::vector<int> face(n);
    std::memcpy(face.data(), body, 4 * n);
    body += 4 * n;
    mesh.faces.push_back(face);
  }
  EXPECT_EQ(static_cast<size_t>(body - bytes.data()), bytes.size());
  return mesh;
}

int RunEntry(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  return ReconstructorEntry(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(Reconstructor, ThePipelinesCallWritesAClosedSphere) {
  TempDir dir;
  const std::string in = dir.Write("PSR.npts", SpherePoints(3000, 2.0, 5.0));
  const std::string out = dir.File("Model.ply");
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunEntry({"", "--in", in, "--out", out, "--depth", "5", "--minDepth", "7"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // not verbose
  const PlyMesh mesh = ReadPly(ReadWholeFile(out));
  EXPECT_EQ(mesh.format, "format binary_little_endian 1.0");
  ASSERT_EQ(mesh.comments.size(), 9u);
  EXPECT_EQ(mesh.comments[0], "Running Zurud-Ader Ozerur Udevori Rororuzuzudid (degree 2). Version 3");
  EXPECT_EQ(mesh.comments[1], "\t--in " + in);
  EXPECT_EQ(mesh.comments[2], "\t--out " + out);
  EXPECT_EQ(mesh.comments[3], "\t--depth 5");
  EXPECT_EQ(mesh.comments[8].rfind("#              Total Time:", 0), 0u);
  ASSERT_GT(mesh.faces.size(), 200u);
  // In input coordinates: on the sphere of radius 2 around (5, 0, 0).
  for (const auto& p : mesh.vertices)
    EXPECT_NEAR(std::sqrt((p[0] - 5) * (p[0] - 5) + p[1] * p[1] + p[2] * p[2]), 2.0, 0.15);
  std::map<std::pair<int, int>, int> directed;
  for (const auto& face : mesh.faces) {
    ASSERT_EQ(face.size(), 3u);
    for (int k = 0; k < 3; ++k) ++directed[{face[k], face[(k + 1) % 3]}];
  }
  for (const auto& [edge, count] : directed) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
  }
}

TEST(Reconstructor, MissingOutputPrintsTheUsage) {
  TempDir dir;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunEntry({"recon", "--in", dir.File("points.npts")}), 0);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.rfind("Usage: recon\n\t--in  <input points>\n", 0), 0u);
  EXPECT_NE(output.find("\t[--verbose]\n"), std::string::npos);
}

TEST(Reconstructor, KernelDepthAboveDepthStops) {
  TempDir dir;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReconstructWithDegree<2>(7, std::vector<char*>{const_cast<char*>(""), const_cast<char*>("--in"),
                                                          const_cast<char*>("x"), const_cast<char*>("--out"),
                                                          const_cast<char*>("y"), const_cast<char*>("--kernelDepth"),
                                                          const_cast<char*>("9")}
                                                .data()),
            1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "KernelDepth can't be greater than Depth: 9 <= 8\n");
}
