/*
 * Runs a program through the shell in a given folder, with its combined output captured in a
 * scratch file, and uses that to probe for strace and to run it. WhyStraceCannotTrace and
 * RunTraced each write a small shell script, mark it executable and hand it to RunProgram.
 */
#include "RunProgram.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

#include "TempDir.h"

ProgramResult RunProgram(const std::string& program, const std::string& folder) {
  TempDir scratch;
  const std::string outputFile = scratch.File("output.txt");
  // Standard input comes from /dev/null, so a program that reads input gets end of file instead of
  // waiting.
  const std::string command =
      "cd '" + folder + "' && '" + program + "' > '" + outputFile + "' 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  ProgramResult result;
  // std::system returns -1 when no shell could run. Otherwise its status is decoded as a wait
  // status.
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.output = ReadWholeFile(outputFile);
  return result;
}

std::string WhyStraceCannotTrace() {
  TempDir dir;
  // The probe exits 127, the shell's code for a command not found, when strace is absent.
  // Otherwise it traces true, so any failure comes from strace itself.
  const std::string probe = dir.Write("probe.sh",
                                      "#!/bin/sh\ncommand -v strace > /dev/null || exit 127\n"
                                      "exec strace -f -y -qq -o /dev/null true\n");
  std::filesystem::permissions(probe, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const ProgramResult result = RunProgram(probe, dir.Path());
  if (result.exitCode == 0) return "";
  if (result.exitCode == 127) return "strace is not installed";
  std::string said = result.output;
  while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
  return "strace cannot trace here: " +
         (said.empty() ? "exit code " + std::to_string(result.exitCode) : said);
}

ProgramResult RunTraced(const std::string& straceOptions, const std::string& commandLine,
                        const std::string& log) {
  TempDir scratch;
  // exec replaces the shell with strace, so RunProgram reports strace's exit code.
  const std::string script =
      scratch.Write("traced.sh", "#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec strace -qq -o '" +
                                     log + "' " + straceOptions + " " + commandLine + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  return RunProgram(script, scratch.Path());
}
