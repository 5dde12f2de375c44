#include "RunProgram.h"

#include <cstdlib>
#include <sys/wait.h>

#include "TempDir.h"

ProgramResult RunProgram(const std::string& program, const std::string& folder) {
  TempDir scratch;
  const std::string outputFile = scratch.File("output.txt");
  const std::string command =
      "cd '" + folder + "' && '" + program + "' > '" + outputFile + "' 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  ProgramResult result;
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.output = ReadWholeFile(outputFile);
  return result;
}
