// The reconstructor's in-process entry: an argument vector in, a PLY mesh
// of the oriented points' surface out.
#pragma once

#include <string>

// Runs the reconstruction of degree 2; 0 when the mesh has been written, 1
// when the driver failed or printed its usage, or for an unsupported degree.
int ReconstructorEntry(int argc, char** argv);

// Parses the options and runs every step; 1 when the mesh has been written,
// 0 when "--in" or "--out" is missing, -1 (with a message) for a depth
// outside the function tables, a kernel depth above the depth, a refused
// point file or a mesh file that could not be written.
template <int Degree>
int ReconstructWithDegree(int argc, char** argv);

void PrintReconstructorUsage(const char* programName);

// LogLine, also formatted into the run-log line (its trailing newline dropped).
void LogLineToComment(std::string& line, const char* format, ...);
