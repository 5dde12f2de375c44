// The reconstructor's in-process entry: an argument vector in, a PLY mesh
// of the oriented points' surface out.
#pragma once

#include <string>

// Runs the reconstruction of degree 2; 0 once it ran, 1 for an unsupported
// degree.
int ReconstructorEntry(int argc, char** argv);

// Parses the options and runs every step; 0 when "--in" or "--out" is
// missing, else 1.
template <int Degree>
int ReconstructWithDegree(int argc, char** argv);

void PrintReconstructorUsage(const char* programName);

// LogLine, also formatted into the run-log line (its trailing newline dropped).
void LogLineToComment(std::string& line, const char* format, ...);
