// The reconstructor's progress lines: appended to a log file when one is
// set, echoed to standard output when verbose.
#pragma once

#include <string>

extern int logEcho;           // non-zero: LogLine also writes to standard output
extern std::string logFilePath;  // empty: no log file

void LogLine(const char* format, ...);

// Wall-clock seconds, with milliseconds.
double wallSeconds();
