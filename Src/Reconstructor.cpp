/*
 * Parses the reconstructor's options, then runs the octree steps in a fixed order: basis setup,
 * tree building from the sample file, optional pruning, refinement around samples, divergence
 * constraints, refinement around constraints, the solve, the iso-value and surface extraction, and
 * finally the PLY write. A heading, the options given and the per-step timings are logged and kept
 * as text lines, which become the written file's comments. ReconstructorEntry picks the template
 * degree from kDegree and turns the driver's 1 into exit status 0.
 */
#include "Reconstructor.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "CmdLineParser.h"
#include "FunctionData.h"
#include "Octree.h"
#include "PlyMeshWriter.h"
#include "ReconLog.h"
#include "platform/Memory.h"

namespace {

// Selects which instantiated degree ReconstructorEntry runs; only 1 to 5 have cases, and any other
// value reaches the default branch.
const int kDegree = 2;

// Committed private bytes divided by 2^20: 3145728 bytes logs as 3.000 MB.
void MemoryLine() {
  LogLine("Memory Usage: %.3f MB\n", static_cast<float>(Platform::CommittedPrivateBytes()) / 1048576);
}

// vsnprintf consumes a va_list, so the length is measured with a copy. The second call writes size
// + 1 bytes, the extra one being the terminator that std::string keeps past its end. A negative
// length (a format error) yields an empty string.
std::string Formatted(const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

}  // namespace

void LogLineToComment(std::string& line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = Formatted(format, arguments);
  va_end(arguments);
  // The text goes through "%s" so that a percent sign produced by the formatting is not read as a
  // directive a second time.
  LogLine("%s", text.c_str());
  line = text;
  // Only one trailing newline is removed: "a\n\n" is stored as "a\n".
  if (!line.empty() && line.back() == '\n') line.pop_back();
}

void PrintReconstructorUsage(const char* programName) {
  std::printf("Usage: %s\n", programName ? programName : "");
  static const char* const lines[] = {
      "\t--in  <input points>\n", "\t--out <ouput triangle mesh>\n", "\t[--depth <maximum reconstruction depth>]\n",
      "\t\t Running at depth d corresponds to solving on a 2^d x 2^d x 2^d\n", "\t\t voxel grid.\n",
      "\t[--scale <scale factor>]\n", "\t\t Specifies the factor of the bounding cube that the input\n",
      "\t\t samples should fit into.\n", "\t[--binary]\n",
      "\t\t If this flag is enabled, the point set is read in in\n", "\t\t binary format.\n",
      "\t[--solverDivide <subdivision depth>]\n", "\t\t The depth at which a block Gauss-Seidel solver is used\n",
      "\t\t to solve the Laplacian.\n", "\t[--samplesPerNode <minimum number of samples per node>\n",
      "\t\t This parameter specifies the minimum number of points that\n",
      "\t\t should fall within an octree node.\n", "\t[--confidence]\n",
      "\t\t If this flag is enabled, the size of a sample's normals is\n",
      "\t\t used as a confidence value, affecting the sample's\n",
      "\t\t constribution to the reconstruction process.\n", "\t[--manifold]\n",
      "\t\t If this flag is enabled, the isosurface extraction is performed\n",
      "\t\t by adding a polygon's barycenter in order to ensure that the output\n", "\t\t mesh is manifold.\n",
      "\t[--polygonMesh]\n", "\t\t If this flag is enabled, the isosurface extraction returns polygons\n",
      "\t\t rather than triangles. (This overrides the --manifold flag.)\n", "\t[--verbose]\n"};
  for (const char* line : lines) std::printf("%s", line);
}

template <int Degree>
int ReconstructWithDegree(int argc, char** argv) {
  ReconstructorOptions options;
  // These references alias the fields of options, so the values the parser writes through params
  // are read here under these names.
  cmdLineString &In = options.In, &Out = options.Out;
  cmdLineReadable &Binary = options.Binary, &Verbose = options.Verbose, &NoResetSamples = options.NoResetSamples,
                  &NoClipTree = options.NoClipTree, &Confidence = options.Confidence, &Manifold = options.Manifold,
                  &PolygonMesh = options.PolygonMesh;
  cmdLineInt &Depth = options.Depth, &SolverDivide = options.SolverDivide, &IsoDivide = options.IsoDivide,
             &Refine = options.Refine, &KernelDepth = options.KernelDepth;
  cmdLineFloat &SamplesPerNode = options.SamplesPerNode, &Scale = options.Scale;
  // Twenty-three slots, of which at most twenty-one are filled: the heading, fifteen option lines
  // (verbose is not recorded) and five timing lines. The guard in comment drops anything beyond
  // that.
  std::vector<std::string> commentLines(ReconstructorOptions::paramNum + 7);
  int commentNum = 0;
  options.Parse(argc, argv);
  // Set before the first comment call, so the echo covers every recorded line.
  if (Verbose.present) logEcho = 1;

  // Each call logs its line and stores the text, without its newline, in the next slot. The
  // argument pack reaches LogLineToComment unchanged.
  auto comment = [&](const char* format, auto... values) {
    if (commentNum < static_cast<int>(commentLines.size()))
      LogLineToComment(commentLines[commentNum++], format, values...);
  };
  comment("Running Zurud-Ader Ozerur Udevori Rororuzuzudid (degree %d). Version 3\n", Degree);
  if (In.present) comment("\t--in %s\n", In.value);
  if (Out.present) comment("\t--out %s\n", Out.value);
  if (Binary.present) comment("\t--binary\n");
  if (Depth.present) comment("\t--depth %d\n", Depth.value);
  if (SolverDivide.present) comment("\t--solverDivide %d\n", SolverDivide.value);
  if (IsoDivide.present) comment("\t--isoDivide %d\n", IsoDivide.value);
  if (Refine.present) comment("\t--refine %d\n", Refine.value);
  if (Scale.present) comment("\t--scale %f\n", Scale.value);
  if (KernelDepth.present) comment("\t--kernelDepth %d\n", KernelDepth.value);
  if (SamplesPerNode.present) comment("\t--samplesPerNode %f\n", SamplesPerNode.value);
  if (NoResetSamples.present) comment("\t--noResetSamples\n");
  if (NoClipTree.present) comment("\t--noClipTree\n");
  if (Confidence.present) comment("\t--confidence\n");
  if (Manifold.present) comment("\t--manifold\n");
  if (PolygonMesh.present) comment("\t--polygonMesh\n");

  const double runStart = wallSeconds();
  Point3D<float> center{{0, 0, 0}};
  float scale = 1.0f, isoValue = 0;
  TreeNodeData::indexMode = 1;
  Octree<Degree> tree;
  const PiecewisePolynomial<Degree> ReconstructionFunction = PiecewisePolynomial<Degree>::BSplineKernel(0.5);
  // Usage is checked only after the option lines are logged, so a run missing --in or --out still
  // logs them. Its 0 return makes ReconstructorEntry return 1.
  if (!In.present || !Out.present) {
    PrintReconstructorUsage(argv[0]);
    return 0;
  }
  // The function tables hold depths 0 to kMaxFunctionDataDepth; the depth
  // also sizes shifts below.
  if (Depth.value < 0 || Depth.value > kMaxFunctionDataDepth) {
    std::fprintf(stderr, "Depth must lie between 0 and %d: %d\n", kMaxFunctionDataDepth, Depth.value);
    return -1;
  }
  TreeOctNode::useBlockAllocation(4096);
  double stepStart = wallSeconds();
  // By default the kernel depth is two below the depth: depth 8 gives 6.
  const int kernelDepth = KernelDepth.present ? KernelDepth.value : Depth.value - 2;
  // The last argument is the width of a finest cell, 1 / 2^depth: depth 8 gives 1/256.
  tree.SetupBasis(ReconstructionFunction, Depth.value, 0, 1.0f / (1 << Depth.value));
  LogLine("Function Data Set In: %lg\n", wallSeconds() - stepStart);
  MemoryLine();
  // A kernel depth above the depth ends the run before any sample file is read.
  if (kernelDepth > Depth.value) {
    std::fprintf(stderr, "KernelDepth can't be greater than Depth: %d <= %d\n", kernelDepth, Depth.value);
    return -1;
  }
  // Logs the current leaf and node counts; it is called after each step that reshapes the tree.
  auto treeSize = [&] {
    LogLine("Leaves/Nodes: %d/%d\n", tree.rootNode.leafCount(), tree.rootNode.nodeCount());
  };
  stepStart = wallSeconds();
  // center and scale start as the identity mapping (0 and 1), and the writer later applies them as
  // point * scale + center. Sample resetting is on unless --noResetSamples is given. Any non-zero
  // return ends the run with -1.
  if (tree.BuildTreeFromSamples(In.value, Depth.value, Binary.present, kernelDepth, SamplesPerNode.value,
                                Scale.value, center, scale, NoResetSamples.present ? 0 : 1,
                                Confidence.present) != 0)
    return -1;
  comment("#             Tree set in: %9.1f (s), %9.1f (MB)\n", wallSeconds() - stepStart, Octree<Degree>::peakMemoryMB);
  treeSize();
  // Node count times node size, in units of 2^20 bytes: one million nodes of 64 bytes gives 61.035
  // MB.
  LogLine("   Tree Size: %.3f MB\n", static_cast<double>(tree.rootNode.nodeCount()) * sizeof(TreeOctNode) / (1 << 20));
  MemoryLine();
  if (!NoClipTree.present) {
    stepStart = wallSeconds();
    tree.PruneEmptyBranches();
    LogLine("Tree Clipped In: %lg\n", wallSeconds() - stepStart);
    treeSize();
    LogLine("   Tree Size: %.3f MB\n", static_cast<double>(tree.rootNode.nodeCount()) * sizeof(TreeOctNode) / (1 << 20));
  }
  stepStart = wallSeconds();
  tree.RefineAroundSamples(Refine.value);
  LogLine("Finalized 1 In: %lg\n", wallSeconds() - stepStart);
  treeSize();
  MemoryLine();
  stepStart = wallSeconds();
  // Zeroed before each later measured step so that its timing line reports that step's own peak,
  // not an earlier one.
  Octree<Degree>::peakMemoryMB = 0;
  tree.ComputeDivergenceConstraints();
  comment("#Laplacian Weights Set In: %9.1f (s), %9.1f (MB)\n", wallSeconds() - stepStart, Octree<Degree>::peakMemoryMB);
  MemoryLine();
  stepStart = wallSeconds();
  tree.RefineAroundConstraints(Refine.value);
  LogLine("Finalized 2 In: %lg\n", wallSeconds() - stepStart);
  treeSize();
  MemoryLine();
  Octree<Degree>::peakMemoryMB = 0;
  stepStart = wallSeconds();
  tree.SolveAllDepths(SolverDivide.value);
  comment("# Linear System Solved In: %9.1f (s), %9.1f (MB)\n", wallSeconds() - stepStart, Octree<Degree>::peakMemoryMB);
  MemoryLine();
  CoredVectorMeshData mesh;
  Octree<Degree>::peakMemoryMB = 0;
  stepStart = wallSeconds();
  isoValue = tree.ComputeIsoValue();
  LogLine("Got average in: %f\n", wallSeconds() - stepStart);
  LogLine("Iso-Value: %e\n", isoValue);
  LogLine("Memory Usage: %.3f MB\n", Octree<Degree>::TrackMemoryUsage());
  stepStart = wallSeconds();
  // An isoDivide of 0 selects whole-tree extraction; the default of 8 selects the blockwise one.
  if (IsoDivide.value)
    tree.ExtractIsoSurfaceBlockwise(isoValue, IsoDivide.value, &mesh, 1, Manifold.present, PolygonMesh.present);
  else
    tree.ExtractIsoSurface(isoValue, &mesh, 1, Manifold.present, PolygonMesh.present);
  // A mesh without faces is no result, and is not written.
  if (mesh.storedPolygonCount() == 0) {
    std::fprintf(stderr, "The reconstruction from %s yields no %s\n", In.value,
                 PolygonMesh.present ? "polygon" : "triangle");
    return -1;
  }
  if (PolygonMesh.present)
    comment("#         Got Polygons in: %9.1f (s), %9.1f (MB)\n", wallSeconds() - stepStart, Octree<Degree>::peakMemoryMB);
  else
    comment("#        Got Triangles in: %9.1f (s), %9.1f (MB)\n", wallSeconds() - stepStart, Octree<Degree>::peakMemoryMB);
  comment("#              Total Time: %9.1f (s)\n", wallSeconds() - runStart);
  // The pointers come from commentLines, which is not modified again before the write, so they
  // stay valid through it.
  std::vector<const char*> comments;
  for (int k = 0; k < commentNum; ++k) comments.push_back(commentLines[k].c_str());
  // The mesh is written in binary, in this machine's byte order. A failed write leaves -1.
  if (!writePolygonMeshPly(Out.value, &mesh, PLY_BINARY_NATIVE, center, scale, comments.data(), commentNum))
    return -1;
  return 1;
}

// Instantiated for degrees 1 to 5, the cases ReconstructorEntry's switch names.
template int ReconstructWithDegree<1>(int, char**);
template int ReconstructWithDegree<2>(int, char**);
template int ReconstructWithDegree<3>(int, char**);
template int ReconstructWithDegree<4>(int, char**);
template int ReconstructWithDegree<5>(int, char**);

int ReconstructorEntry(int argc, char** argv) {
  // 0 only when the driver wrote its mesh.
  switch (kDegree) {
    case 1: return ReconstructWithDegree<1>(argc, argv) == 1 ? 0 : 1;
    case 2: return ReconstructWithDegree<2>(argc, argv) == 1 ? 0 : 1;
    case 3: return ReconstructWithDegree<3>(argc, argv) == 1 ? 0 : 1;
    case 4: return ReconstructWithDegree<4>(argc, argv) == 1 ? 0 : 1;
    case 5: return ReconstructWithDegree<5>(argc, argv) == 1 ? 0 : 1;
    // Reached only when kDegree lies outside 1 to 5.
    default:
      std::fprintf(stderr, "Degree %d not supported\n", kDegree);
      return 1;
  }
}
