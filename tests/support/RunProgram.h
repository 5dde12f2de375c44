// Runs a program in a folder and collects what it prints.
#pragma once

#include <string>

struct ProgramResult {
  int exitCode = -1;   // -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

ProgramResult RunProgram(const std::string& program, const std::string& folder);

// Why strace cannot trace a program here (not installed, or ptrace refused,
// as in many containers); empty when it can.
std::string WhyStraceCannotTrace();
