/*
 * Forks a child that runs a test body with its standard output and error sent into a pipe, and the
 * parent collects both into a ProgramResult. The parent reads until end of file, which comes once
 * the child's copies of the write end close, then reaps the child for its exit code.
 */
#include "ChildProcess.h"

#include "ResourceLimits.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

ProgramResult RunInChild(const std::function<int()>& body, long long fileSizeLimit) {
  ProgramResult result;
  // A pipe rather than a file, so that the file size limit spares the output.
  int channel[2];
  if (pipe(channel) != 0) return result;
  // Buffered output is flushed before the fork so the child does not inherit it and print it a
  // second time.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return result;
  }
  if (child == 0) {
    close(channel[0]);
    dup2(channel[1], 1);
    dup2(channel[1], 2);
    close(channel[1]);
    // Exit code 126 marks a file size limit that could not be set.
    if (fileSizeLimit > 0 && !LimitFileSize(static_cast<std::uint64_t>(fileSizeLimit))) _exit(126);
    const int code = body();
    std::cout.flush();
    std::fflush(nullptr);
    // _exit skips the destructors and exit handlers inherited from the test process. The output
    // was flushed just before.
    _exit(code);
  }
  close(channel[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof(buffer))) != 0;) {
    if (got > 0) result.output.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  close(channel[0]);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

ProgramResult RunUnprivilegedInChild(const std::function<int()>& body) {
  return RunInChild([&] {
    if (geteuid() == 0) {
      const uid_t nobody = 65534;
      // geteuid is checked again after the calls, so a drop that reported success but left root
      // still counts as failed.
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0 ||
          geteuid() == 0)
        return kRootNotDropped;
    }
    return body();
  });
}
