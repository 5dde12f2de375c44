// Runs a program in a folder and collects what it prints.
#pragma once

#include <string>

struct ProgramResult {
  int exitCode = -1;   // -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

ProgramResult RunProgram(const std::string& program, const std::string& folder);
