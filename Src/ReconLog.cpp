/*
 * Appends formatted lines to an optional log file and echoes them to standard output.
 */
#include "ReconLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Clock.h"

int logEcho = 0;
std::string logFilePath;

void LogLine(const char* format, ...) {
  if (!logFilePath.empty()) {
    // The file is opened per line in append mode; if it cannot be opened, the line is dropped.
    if (std::FILE* file = std::fopen(logFilePath.c_str(), "a")) {
      va_list arguments;
      va_start(arguments, format);
      std::vfprintf(file, format, arguments);
      va_end(arguments);
      std::fclose(file);
    }
  }
  if (logEcho) {
    // A fresh va_list, because the one above was used up by vfprintf.
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
  }
}

double wallSeconds() { return Platform::WallSeconds(); }
