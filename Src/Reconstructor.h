// The reconstructor's in-process entry: an argument vector in, a PLY mesh
// of the oriented points' surface out.
#pragma once

#include <string>

#include "CmdLineParser.h"

// Runs the reconstruction of degree 2; 0 when the mesh has been written, 1
// when the driver failed or printed its usage, or for an unsupported degree.
int ReconstructorEntry(int argc, char** argv);

// The driver's sixteen options with their defaults; paramNames and params
// are parallel, in the order in which the parser compares names.
struct ReconstructorOptions {
  static constexpr int paramNum = 16;

  cmdLineString In, Out;
  cmdLineReadable Binary, Verbose, NoResetSamples, NoClipTree, Confidence, Manifold, PolygonMesh;
  cmdLineInt Depth{8}, SolverDivide{8}, IsoDivide{8}, Refine{3}, KernelDepth;
  cmdLineFloat SamplesPerNode{1.0f}, Scale{1.1f};

  const char* paramNames[paramNum] = {"in", "depth", "out", "refine", "noResetSamples", "noClipTree",
                                      "binary", "solverDivide", "isoDivide", "scale", "verbose",
                                      "kernelDepth", "samplesPerNode", "confidence", "manifold",
                                      "polygonMesh"};
  cmdLineReadable* params[paramNum] = {&In, &Depth, &Out, &Refine, &NoResetSamples, &NoClipTree,
                                       &Binary, &SolverDivide, &IsoDivide, &Scale, &Verbose,
                                       &KernelDepth, &SamplesPerNode, &Confidence, &Manifold,
                                       &PolygonMesh};

  ReconstructorOptions() = default;
  ReconstructorOptions(const ReconstructorOptions&) = delete;  // params point into this object
  ReconstructorOptions& operator=(const ReconstructorOptions&) = delete;

  // Reads argv[1] .. argv[argc - 1] silently; argv[0] is the program name.
  void Parse(int argc, char** argv) { parseOptions(argc - 1, argv + 1, paramNames, paramNum, params, 0); }
};

// Parses the options and runs every step; 1 when the mesh has been written,
// 0 when "--in" or "--out" is missing, -1 (with a message) for a depth
// outside the function tables, a kernel depth above the depth, a refused
// point file, a mesh without faces or a mesh file that could not be written.
template <int Degree>
int ReconstructWithDegree(int argc, char** argv);

void PrintReconstructorUsage(const char* programName);

// LogLine, also formatted into the run-log line (its trailing newline dropped).
void LogLineToComment(std::string& line, const char* format, ...);
