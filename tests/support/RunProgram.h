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

// Runs the command line (a program and its arguments, quoted by the caller)
// under strace with the options ("-P file -e trace=lseek"), the trace going
// to `log`. The leak checker is off: it cannot stop the world under a tracer.
ProgramResult RunTraced(const std::string& straceOptions, const std::string& commandLine,
                        const std::string& log);
