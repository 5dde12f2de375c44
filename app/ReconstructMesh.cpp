// Mesh phase: the surface reconstructor on PSR.npts, its PLY mesh converted
// to Model.obj, then the clean-up.
#include <cerrno>
#include <iostream>
#include <string>

#include "Reconstructor.h"
#include "VideoReconstruction.h"
#include "meshlib/TriMesh.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

bool CVideoReconstruction::ReconstructMesh() {
  std::cout << "Poisson Surface Reconstruction\n";
  const std::string pointPath = workDir + "PSR.npts";
  // Without its input the reconstructor would still build its tables first.
  // Only a regular file, through a link or not, is opened: the open of a
  // pipe would wait for ever.
  long long pointBytes = -1;
  std::string openError;
  const bool looked = Platform::FileSize(pointPath, pointBytes, &openError);
  if (!looked || pointBytes < 0) {
    const std::string rewrite = "run the point-cloud phase to write it (IfRunMergePoint 1 in " +
                                configPath +
                                ", with IfRunPointSample 1 when the point files are gone)";
    std::cout << "Can't open " << pointPath << ": ";
    if (looked)
      std::cout << "No such file or directory; " << rewrite;
    else if (openError == Platform::kNotARegularFile)  // a folder, a pipe...
      std::cout << openError << "; move it out of " << WorkFolder() << " and " << rewrite;
    else
      std::cout << openError;
    std::cout << "\n";
    return false;
  }
  std::string CmdLine[9] = {"", "--in", pointPath, "--out", workDir + "Model.ply", "--depth",
                            std::to_string(meshDepth), "--minDepth", "7"};
  char* argv[9];
  for (int i = 0; i < 9; ++i) argv[i] = CmdLine[i].data();
  const std::string plyPath = CmdLine[4];
  const std::string ObjFileName = workDir + "Model.obj";
  std::string reason;
  // Before the long solve: the mesh files must be possible to write.
  for (const std::string& meshPath : {plyPath, ObjFileName})
    if (!Platform::CanCreate(meshPath, &reason)) {
      std::cout << "Can't create the mesh files in the work folder " << workDir << ": " << reason
                << "\n";
      return false;
    }
  // A mesh left by an earlier run must not pass for this run's.
  if (!Platform::RemoveFileIfThere(plyPath, &reason)) {
    std::cout << "Can't delete the old mesh " << plyPath << ": " << reason << "\n";
    return false;
  }
  std::cout.flush();
  if (ReconstructorEntry(9, argv) != 0) return false;
  meshlib::TriMesh* mesh = meshlib::TriMesh::read(plyPath);
  if (!mesh) {
    // errno is set when the system refused to open or read the file.
    const std::string reason = errno != 0 ? ": " + Platform::LastErrorText() : std::string();
    std::cout << "Can't read the reconstructed mesh " << plyPath << reason << "\n";
    return false;
  }
  // Whole or not at all; the temporary name keeps ".obj", which picks the
  // writer. The writer opens it by name: it is created first as a new
  // regular file of ours, so that the writer opens nothing else.
  Platform::AtomicOutput objOutput(ObjFileName);
  if (!objOutput.create(&reason)) {
    delete mesh;
    std::cout << "Can't write " << ObjFileName << ": " << reason << "\n";
    return false;
  }
  errno = 0;
  const bool written = mesh->write(objOutput.tempPath());
  const std::string writeError = written ? std::string() : Platform::LastErrorText();
  delete mesh;
  if (!written) {
    std::cout << "Can't write " << ObjFileName << ": " << writeError << "\n";
    return false;
  }
  if (!objOutput.commit(&reason)) {
    std::cout << "Can't write " << ObjFileName << ": " << reason << "\n";
    return false;
  }
  if (params.IfPause) Pause();
  if (params.IfRunCleanMesh && !CleanMesh()) return false;
  return true;
}

}  // namespace Qel_Sorvanta
