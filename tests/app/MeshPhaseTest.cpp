// The mesh phase on a generated scene: reconstruction, OBJ conversion and
// clean-up, checked against the scene's exact geometry.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "support/ResourceLimits.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/UnreadableFile.h"

using namespace Qel_Sorvanta;

namespace {

// Only the vertex tolerance below uses this value: 2% of 200 allows 4 units from the exact
// surface.
const double kSceneSize = 200;  // the cameras' distance to the scene's centre

// Every scene has 7 frames of 160x120. The test's own keys are appended after the three fixed keys
// in config.txt.
SceneGenerator::SceneOptions Options(const std::string& extraConfig) {
  SceneGenerator::SceneOptions options;
  options.frames = 7;
  options.width = 160;
  options.height = 120;
  options.extraConfig = "NbrFrmNum 3\nIfAdptSmp 0\nIfRunPossionRec 1\n" + extraConfig;
  return options;
}

struct RunResult {
  bool ok;
  std::string output;
};

// The folder must end in a separator, since config.txt is joined to it directly. Seed and mesh
// depth are fixed in code, not in the config. Stdout is captured from before Initialize, so its
// messages appear in the output. If Initialize fails, Run is never called.
RunResult RunPipeline(const std::string& folder) {
  CVideoReconstruction reconstruction((folder + "config.txt").c_str());
  reconstruction.samplerSeed = 5;
  reconstruction.meshDepth = 6;
  testing::internal::CaptureStdout();
  const bool ok = reconstruction.Initialize() && reconstruction.Run();
  return {ok, testing::internal::GetCapturedStdout()};
}

// Parsed OBJ holding only vertex positions and triangle indices.
struct ObjMesh {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<Eigen::Vector3i> faces;  // 0-based
};

// Only "v" and "f" lines are read, and any other tag is skipped. A face must be three plain
// integers, because "1/2/3" forms stop the extraction and fail the expectation. A missing file is
// a non-fatal failure that still returns an empty mesh, and an empty file also gives an empty
// mesh, which the clean-up check relies on.
ObjMesh ReadObj(const std::string& path) {
  ObjMesh mesh;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "v") {
      Eigen::Vector3d v;
      fields >> v.x() >> v.y() >> v.z();
      EXPECT_TRUE(fields) << line;
      mesh.vertices.push_back(v);
    } else if (tag == "f") {
      Eigen::Vector3i f;
      fields >> f.x() >> f.y() >> f.z();
      EXPECT_TRUE(fields) << line;
      // OBJ indices start at 1, so subtracting one gives 0-based indices: "f 1 2 3" becomes
      // (0,1,2).
      mesh.faces.push_back(f - Eigen::Vector3i::Ones());
    }
  }
  // Every index is range-checked after all vertices are read, because a face may refer to vertices
  // listed after it.
  for (const Eigen::Vector3i& f : mesh.faces)
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(f[k], 0);
      EXPECT_LT(f[k], static_cast<int>(mesh.vertices.size()));
    }
  return mesh;
}

// Each record is six numbers: a position followed by a normal. Only the position is kept. Reading
// stops at the first incomplete or unreadable record, and a missing file gives an empty list.
std::vector<Eigen::Vector3d> ReadPsrPositions(const std::string& path) {
  std::vector<Eigen::Vector3d> points;
  std::ifstream in(path);
  Eigen::Vector3d p, n;
  while (in >> p.x() >> p.y() >> p.z() >> n.x() >> n.y() >> n.z()) points.push_back(p);
  return points;
}

// Only header lines up to end_header are scanned. The count comes from "element vertex N", and -1
// means no such line. Binary mode keeps the header bytes as written.
long PlyVertexCount(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line) && line != "end_header") {
    std::istringstream fields(line);
    std::string element, name;
    long count = -1;
    if (fields >> element >> name >> count && element == "element" && name == "vertex") return count;
  }
  return -1;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Oriented points on a sphere of radius 10, one per line.
std::string SpherePsr() {
  std::ostringstream psr;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 40; ++j) {
      const double theta = M_PI * (i + 0.5) / 20, phi = 2 * M_PI * j / 40;
      const Eigen::Vector3d n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      const Eigen::Vector3d p = 10 * n;
      psr << p.x() << " " << p.y() << " " << p.z() << " " << n.x() << " " << n.y() << " " << n.z() << "\n";
    }
  return psr.str();
}

// A scene whose run is the mesh phase alone, on the given PSR.npts, with a
// Model.ply left by an earlier run.
void WriteMeshOnlyScene(const TempDir& dir, const std::string& points) {
  std::string error;
  ASSERT_TRUE(SceneGenerator::WriteScene(
      dir.Path(), Options("IfRunPointSample 0\nIfRunMergePoint 0\nIfRunCleanMesh 0\n"), &error))
      << error;
  std::filesystem::create_directories(dir.File("Rec"));
  dir.Write("Rec/PSR.npts", points);
  dir.Write("Rec/Model.ply",
            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
            "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
            "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
}

// How the mesh phase's refusal of PSR.npts goes on.
std::string HowToWriteThePointSet(const TempDir& dir) {
  // Tail shared by the "Can't open" messages for PSR.npts, built with this scene's config path.
  return "run the point-cloud phase to write it (IfRunMergePoint 1 in " + dir.File("config.txt") +
         ", with IfRunPointSample 1 when the point files are gone)\n";
}

}  // namespace

TEST(MeshPhase, WholeRunMeshesTheSceneAndAMeshOnlyRunCleansIt) {
  TempDir dir;
  std::string error;
  // Clean-up is off, so Model.obj is the straight conversion and ModelMiddle.obj is not written.
  ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), Options("IfRunCleanMesh 0\n"), &error)) << error;
  const RunResult run = RunPipeline(dir.Path());
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_NE(run.output.find("Reconstructing Mesh...\nPoisson Surface Reconstruction\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Reconstructing Mesh using "), std::string::npos) << run.output;
  for (const char* name : {"PSR.npts", "Model.ply", "Model.obj"}) EXPECT_TRUE(Exists(dir.File(std::string("Rec/") + name))) << name;
  EXPECT_FALSE(Exists(dir.File("Rec/ModelMiddle.obj")));

  // Without the clean-up Model.obj is the reconstructor's mesh as it stands.
  const ObjMesh mesh = ReadObj(dir.File("Rec/Model.obj"));
  ASSERT_GT(mesh.faces.size(), 100u);
  // The conversion keeps every vertex: the OBJ has exactly as many as the PLY header declares.
  EXPECT_EQ(static_cast<long>(mesh.vertices.size()), PlyVertexCount(dir.File("Rec/Model.ply")));

  // The surface passes through the oriented points: every point has a mesh
  // vertex within two cells of the depth-6 grid (the points span at least a
  // quarter of the scene size, the grid's cube a bit more than the points).
  const std::vector<Eigen::Vector3d> points = ReadPsrPositions(dir.File("Rec/PSR.npts"));
  ASSERT_GT(points.size(), 100u);
  Eigen::Vector3d lo = points[0], hi = points[0];
  for (const Eigen::Vector3d& p : points) {
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  // 64 cells is 2^6 for mesh depth 6, over a cube 1.25 times the points' widest extent. For a
  // 50-unit extent a cell is about 0.98, so a point passes within about 1.95.
  const double cell = 1.25 * (hi - lo).maxCoeff() / 64;
  size_t near = 0;
  for (const Eigen::Vector3d& p : points) {
    double best = 1e300;
    // Brute-force nearest vertex, cost points times vertices, which is affordable at this size.
    for (const Eigen::Vector3d& v : mesh.vertices) best = std::min(best, (v - p).norm());
    if (best < 2 * cell) ++near;
  }
  EXPECT_GE(static_cast<double>(near) / points.size(), 0.95) << near << " of " << points.size();
  // Where the points are, the mesh lies on the scene's surface.
  size_t onSurface = 0, inReach = 0;
  for (const Eigen::Vector3d& v : mesh.vertices) {
    // Vertices outside the points' bounding box are skipped, since there the surface is not pinned
    // down by any sample.
    if (((v - lo).array() < 0).any() || ((hi - v).array() < 0).any()) continue;
    ++inReach;
    // 0.02 * 200 = 4 units from the generator's exact surface.
    if (SceneGenerator::DistanceToSurface(v) < 0.02 * kSceneSize) ++onSurface;
  }
  ASSERT_GT(inReach, 0u);
  std::cout << mesh.vertices.size() << " vertices, " << mesh.faces.size() << " faces; " << near << " of "
            << points.size() << " points within two cells of a vertex; " << onSurface << " of " << inReach
            << " vertices amid the points within 2% of the scene size\n";
  EXPECT_GE(static_cast<double>(onSurface) / inReach, 0.8) << onSurface << " of " << inReach;

  // The mesh phase alone, on the point set left by the first run, with the
  // clean-up: every small piece goes, so nothing of the mesh is left.
  std::ofstream(dir.File("config.txt"), std::ios::app)
      << "IfRunPointSample 0\nIfRunMergePoint 0\nIfRunCleanMesh 1\nMinPieceSz " << mesh.faces.size() + 1
      << "\n";
  // The mesh is rebuilt from the first run's PSR.npts with the same seed and depth, so its face
  // count is expected to match.
  const RunResult again = RunPipeline(dir.Path());
  ASSERT_TRUE(again.ok) << again.output;
  EXPECT_TRUE(Exists(dir.File("Rec/ModelMiddle.obj")));
  const ObjMesh cleaned = ReadObj(dir.File("Rec/Model.obj"));
  EXPECT_TRUE(cleaned.vertices.empty());
  EXPECT_TRUE(cleaned.faces.empty());
  // ModelMiddle.obj holds the mesh before clean-up.
  EXPECT_EQ(ReadObj(dir.File("Rec/ModelMiddle.obj")).faces.size(), mesh.faces.size());
}

TEST(MeshPhase, NoPointsFailTheRunInsteadOfConvertingAnEarlierMesh) {
  // Both an empty and a missing PSR.npts must stop the run. The exact message is checked only for
  // the missing file.
  for (const bool pointFile : {true, false}) {
    SCOPED_TRACE(pointFile ? "empty PSR.npts" : "no PSR.npts");
    TempDir dir;
    std::string error;
    ASSERT_TRUE(SceneGenerator::WriteScene(
        dir.Path(), Options("IfRunPointSample 0\nIfRunMergePoint 0\nIfRunCleanMesh 0\n"), &error))
        << error;
    std::filesystem::create_directories(dir.File("Rec"));
    if (pointFile) dir.Write("Rec/PSR.npts", "");
    // A mesh left by an earlier run.
    dir.Write("Rec/Model.ply",
              "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
              "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
              "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    const RunResult run = RunPipeline(dir.Path());
    EXPECT_FALSE(run.ok) << run.output;
    // The conversion line must not appear, so the stale Model.ply is never turned into an OBJ.
    EXPECT_EQ(run.output.find("Reconstructing Mesh using "), std::string::npos) << run.output;
    EXPECT_FALSE(Exists(dir.File("Rec/Model.obj")));
    if (!pointFile) {
      EXPECT_NE(run.output.find("Can't open " + dir.File("Rec/PSR.npts") +
                                ": No such file or directory; " + HowToWriteThePointSet(dir)),
                std::string::npos)
          << run.output;
    }
  }
}

TEST(MeshPhase, AnUnwritableModelObjFailsTheRun) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(SceneGenerator::WriteScene(
      dir.Path(), Options("IfRunPointSample 0\nIfRunMergePoint 0\nIfRunCleanMesh 1\n"), &error))
      << error;
  // A folder at Model.obj's path makes the OBJ write fail, while the sphere points let the
  // reconstruction succeed.
  std::filesystem::create_directories(dir.File("Rec/Model.obj"));
  dir.Write("Rec/PSR.npts", SpherePsr());
  const RunResult run = RunPipeline(dir.Path());
  EXPECT_FALSE(run.ok) << run.output;
  EXPECT_NE(run.output.find("Can't write " + dir.File("Rec/Model.obj")), std::string::npos) << run.output;
  // No ModelMiddle.obj may be left after the failed write.
  EXPECT_FALSE(Exists(dir.File("Rec/ModelMiddle.obj")));
}

TEST(MeshPhase, AnUnwritableWorkFolderFailsBeforeTheReconstruction) {
  TempDir dir;
  WriteMeshOnlyScene(dir, SpherePsr());
  std::filesystem::remove(dir.File("Rec/Model.ply"));
  namespace fs = std::filesystem;
  fs::permissions(dir.File("Rec"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Root ignores file modes, so the run is made in a child that drops privileges.
  const ProgramResult child = RunUnprivilegedInChild([&] {
    const RunResult run = RunPipeline(dir.Path());
    std::cout << run.output;
    return run.ok ? 0 : 1;
  });
  // Write access is restored before any check or skip, so the temporary folder can still be
  // removed.
  fs::permissions(dir.File("Rec"), fs::perms::owner_write, fs::perm_options::add);
  if (child.exitCode == kRootNotDropped)
    GTEST_SKIP() << "root, which ignores file modes, could not be dropped";
  EXPECT_EQ(child.exitCode, 1) << child.output;
  // The failure must come from the work-folder probe before the solve, naming the temporary PLY
  // and the system's reason.
  EXPECT_NE(
      child.output.find("Poisson Surface Reconstruction\nCan't create the mesh files in the "
                        "work folder " +
                        dir.File("Rec/") + ": the temporary file " + dir.File("Rec/Model.tmp.ply") +
                        " could not be created: Permission denied\n"),
      std::string::npos)
      << child.output;
  // Not the mesh writer's failure after the solve.
  EXPECT_EQ(child.output.find("Can't create the mesh file "), std::string::npos) << child.output;
  EXPECT_FALSE(Exists(dir.File("Rec/Model.ply")));
}

TEST(MeshPhase, AReconstructionThatFailsLeavesNoMeshBehind) {
  const struct {
    const char* what;
    std::string points;
    // Each message is expected on stderr right after the point file's path.
    std::string message;  // after the point file's name
  } cases[] = {
      {"identical points", "1 2 3 0 0 1\n1 2 3 0 1 0\n", " lie at one point"},
      {"not a number", "nan nan nan 0 0 1\n", " holds no usable sample"},
      {"normals that cancel", "0 0 0 0 0 1\n0 0 0 0 0 -1\n1 1 1 0 0 1\n1 1 1 0 0 -1\n",
       " yields no triangle"},
      {"cut mid-line", SpherePsr() + "1 2 3 0", " has an incomplete or unreadable record on line 801"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteMeshOnlyScene(dir, c.points);
    testing::internal::CaptureStderr();
    const RunResult run = RunPipeline(dir.Path());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(run.ok) << run.output;
    EXPECT_NE(errors.find(dir.File("Rec/PSR.npts") + c.message), std::string::npos) << errors;
    // The earlier run's mesh is gone, so nothing converts it.
    EXPECT_FALSE(Exists(dir.File("Rec/Model.ply")));
    EXPECT_FALSE(Exists(dir.File("Rec/Model.obj")));
  }
}

TEST(MeshPhase, PointsTheSystemRefusesToReadFailTheRunWithItsReason) {
  for (const bool asFolder : {true, false}) {
    SCOPED_TRACE(asFolder ? "a folder" : "a link to /proc/self/mem");
    TempDir dir;
    WriteMeshOnlyScene(dir, "");
    const std::string points = dir.File("Rec/PSR.npts");
    std::filesystem::remove(points);
    // Returns the system's reason for refusing the read, or an empty string when this system reads
    // the file without error.
    const std::string reason = MakeUnreadableFile(points, asFolder);
    if (reason.empty()) {  // the read does not fail on this system
      // Only the link case may come out readable, since a folder must always be creatable.
      EXPECT_FALSE(asFolder) << "no folder could be made";
      continue;
    }
    testing::internal::CaptureStderr();
    const RunResult run = RunPipeline(dir.Path());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(run.ok) << run.output;
    // A folder is no regular file and is never opened; a link is followed.
    if (asFolder)
      EXPECT_NE(run.output.find("Can't open " + points + ": not a regular file; move it out of " +
                                dir.File("Rec") + " and " + HowToWriteThePointSet(dir)),
                std::string::npos)
          << run.output;
    else
      EXPECT_NE(errors.find("Can't read the point file " + points + ": " + reason + "\n"),
                std::string::npos)
          << errors;
    // A refused read must not be reported as a bad record.
    EXPECT_EQ(errors.find("record"), std::string::npos) << errors;
    // A refused folder stops the run before the mesh phase changes a file.
    EXPECT_EQ(Exists(dir.File("Rec/Model.ply")), asFolder);
    EXPECT_FALSE(Exists(dir.File("Rec/Model.obj")));
  }
}

TEST(MeshPhase, APipeInPlaceOfThePointSetIsRefusedWithoutWaiting) {
  TempDir dir;
  WriteMeshOnlyScene(dir, "");
  const std::string points = dir.File("Rec/PSR.npts");
  std::filesystem::remove(points);
  // Opening a FIFO for reading blocks until a writer opens it, so the run must reject the file
  // before it tries to open it.
  ASSERT_EQ(::mkfifo(points.c_str(), 0600), 0);
  // Its open would wait for a writer for ever: the child is limited.
  const ProgramResult child = RunInChild([&] {
    ::alarm(30);
    // If the open blocks anyway, SIGALRM ends the child after 30 seconds. It then fails the
    // exit-code check below instead of hanging the suite.
    const RunResult run = RunPipeline(dir.Path());
    std::cout << run.output;
    return run.ok ? 0 : 1;
  });
  EXPECT_EQ(child.exitCode, 1) << child.output;
  EXPECT_NE(child.output.find("Can't open " + points + ": not a regular file; move it out of " +
                              dir.File("Rec") + " and " + HowToWriteThePointSet(dir)),
            std::string::npos)
      << child.output;
}

TEST(MeshPhase, AMeshTheSystemRefusesToReadFailsTheRunWithItsReason) {
  for (const bool asFolder : {true, false}) {
    SCOPED_TRACE(asFolder ? "a folder" : "a link to /proc/self/mem");
    TempDir dir;
    WriteMeshOnlyScene(dir, SpherePsr());
    const std::string plyPath = dir.File("Rec/Model.ply");
    // Once the reconstructor's Model.ply is in place (the flush after its
    // rename), an unreadable file takes its place.
    bool renamed = false;
    std::string reason;
    // Hook contract: returning true lets each operation go ahead. The swap waits for the first
    // flush after Model.ply's replace, so the reconstructor's own write has finished.
    Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
      if (std::string(op) == "replace" && path == plyPath) {
        renamed = true;
      } else if (renamed && std::string(op) == "flush") {
        renamed = false;
        std::filesystem::remove(plyPath);
        reason = MakeUnreadableFile(plyPath, asFolder);
      }
      return true;
    });
    testing::internal::CaptureStderr();
    const RunResult run = RunPipeline(dir.Path());
    const std::string errors = testing::internal::GetCapturedStderr();
    // The hook is cleared before any skip or check, so later tests run without it.
    Platform::SetFileOperationHook(nullptr);
    if (reason.empty()) {  // the read does not fail on this system
      EXPECT_FALSE(asFolder) << "Model.ply was not replaced";
      continue;
    }
    EXPECT_FALSE(run.ok) << run.output;
    const std::string message = "Can't read the reconstructed mesh " + plyPath + ": " + reason;
    // The run reports the reason on stdout, and the PLY reader reports it separately on stderr.
    EXPECT_NE(run.output.find(message + "\n"), std::string::npos) << run.output;
    EXPECT_NE(errors.find("Error reading [" + plyPath + "]: " + reason + ".\n"), std::string::npos)
        << errors;
    EXPECT_FALSE(Exists(dir.File("Rec/Model.obj")));
  }
}

TEST(MeshPhaseDeathTest, AMeshThatCannotBeWrittenFailsTheRunNamingTheFile) {
  TempDir dir;
  WriteMeshOnlyScene(dir, SpherePsr());
  std::string quoted;
  // EXPECT_EXIT treats its third argument as a regular expression, so metacharacters in the temp
  // path are escaped with a backslash.
  for (const char c : dir.File("Rec/Model.ply")) {
    if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  // A disk that fills up while Model.ply is written.
  EXPECT_EXIT(
      {
        if (!LimitFileSize(4096)) std::exit(2);
        std::exit(RunPipeline(dir.Path()).ok ? 0 : 1);
      },
      testing::ExitedWithCode(1), "Can't write the mesh file " + quoted + "\n");
  // Neither the final nor the temporary PLY may survive the failed write.
  EXPECT_FALSE(Exists(dir.File("Rec/Model.ply")));
  EXPECT_FALSE(Exists(dir.File("Rec/Model.tmp.ply")));
  EXPECT_FALSE(Exists(dir.File("Rec/Model.obj")));
}

TEST(MeshPhase, ModelObjIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  WriteMeshOnlyScene(dir, SpherePsr());
  const RunResult first = RunPipeline(dir.Path());
  ASSERT_TRUE(first.ok) << first.output;
  const auto plySize = static_cast<long long>(std::filesystem::file_size(dir.File("Rec/Model.ply")));
  const auto objSize = static_cast<long long>(std::filesystem::file_size(dir.File("Rec/Model.obj")));
  // A limit that lets Model.ply be written again but not Model.obj.
  const long long limit = (plySize + objSize) / 2;
  ASSERT_LT(plySize + 1024, limit);
  const std::string objPath = dir.File("Rec/Model.obj");
  struct Case {
    const char* what;
    long long fileSizeLimit;
    bool failReplace;
    std::string message;
  };
  // The second case passes 0 with failReplace set, so there the failure comes from the hook rather
  // than from a size limit.
  const Case cases[] = {
      {"the disk fills while writing", limit, false,
       "Can't write " + objPath + ": File too large\n"},
      {"the rename fails", 0, true,
       "Can't write " + objPath + ": the new file could not replace it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("Rec/Model.obj", "old mesh\n");
    const ProgramResult child = RunInChild(
        [&] {
          if (c.failReplace)
            Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
              // Returning false refuses only the replace of Model.obj, and lets every other
              // operation proceed.
              return !(std::string(op) == "replace" && path == objPath);
            });
          const RunResult run = RunPipeline(dir.Path());
          std::cout << run.output;
          return run.ok ? 0 : 1;
        },
        c.fileSizeLimit);
    EXPECT_EQ(child.exitCode, 1) << child.output;
    EXPECT_NE(child.output.find(c.message), std::string::npos) << child.output;
    // Either failure must leave the old contents byte for byte, and must remove the temporary OBJ.
    EXPECT_EQ(ReadWholeFile(objPath), "old mesh\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("Rec/Model.tmp.obj")));
  }
}

TEST(MeshPhase, TheMeshFilesAreWrittenAsNewFilesNotThroughLinks) {
  TempDir dir, outside;
  WriteMeshOnlyScene(dir, SpherePsr());
  dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) + "IfRunCleanMesh 1\n");
  const std::string kept = outside.Write("kept.obj", "outside");
  // A link already in place before the run, pointing at a file outside the work folder.
  std::filesystem::create_symlink(kept, dir.File("Rec/ModelMiddle.tmp.obj"));
  // Links that appear at the mesh files' temporary names after the check
  // before the solve: when the old Model.ply is deleted.
  const std::string oldMesh = dir.File("Rec/Model.ply");
  // New links are planted at the temporary names when the old Model.ply is removed, which happens
  // after any check made before the solve.
  Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
    if (std::string(op) == "remove" && path == oldMesh)
      for (const char* name : {"Rec/Model.tmp.ply", "Rec/Model.tmp.obj"})
        if (!std::filesystem::is_symlink(dir.File(name)))
          std::filesystem::create_symlink(kept, dir.File(name));
    return true;
  });
  const RunResult run = RunPipeline(dir.Path());
  Platform::SetFileOperationHook({});
  ASSERT_TRUE(run.ok) << run.output;
  // The outside file must not have been written through any of the links.
  EXPECT_EQ(ReadWholeFile(kept), "outside");
  for (const char* name : {"Rec/Model.ply", "Rec/ModelMiddle.obj", "Rec/Model.obj"})
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.File(name))))
        << name;
  for (const char* name : {"Rec/Model.tmp.ply", "Rec/Model.tmp.obj", "Rec/ModelMiddle.tmp.obj"})
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File(name)))) << name;
}

TEST(MeshPhase, ARunThatFinishesARecordedSelectionGoesOnToMesh) {
  TempDir dir;
  WriteMeshOnlyScene(dir, SpherePsr());
  // An earlier run's selection of two point files, stopped after it deleted
  // the first.
  dir.Write("Rec/PtNorm.obj", "");
  // The recorded size is the sphere text's byte length, which is what WriteMeshOnlyScene wrote to
  // PSR.npts.
  dir.Write("Rec/_MrgPass.txt", "selected 2 2 " + std::to_string(SpherePsr().size()) + " 0\n");
  dir.Write("Rec/_PtCld1.raw", std::string(4, '\0'));
  // Appended after the helper's IfRunMergePoint 0, which turns the merge phase back on.
  std::ofstream(dir.File("config.txt"), std::ios::app) << "IfRunMergePoint 1\n";
  const RunResult run = RunPipeline(dir.Path());
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_NE(run.output.find(dir.File("Rec/PSR.npts") + " is complete"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Reconstructing Mesh...\n"), std::string::npos) << run.output;
  // Finishing the recorded selection leaves PSR.npts as it was and removes the selection's
  // leftover files.
  EXPECT_EQ(ReadWholeFile(dir.File("Rec/PSR.npts")), SpherePsr());
  EXPECT_GT(ReadObj(dir.File("Rec/Model.obj")).faces.size(), 100u);
  EXPECT_FALSE(Exists(dir.File("Rec/_PtCld1.raw")));
  EXPECT_FALSE(Exists(dir.File("Rec/_MrgPass.txt")));
}
