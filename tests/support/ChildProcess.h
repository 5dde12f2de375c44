// Runs test code in a child process, to end it midway or to limit it.
#pragma once

#include <functional>

#include "RunProgram.h"

// Runs body in a child process whose standard output and error go to the
// result. fileSizeLimit > 0 sets RLIMIT_FSIZE in bytes with SIGXFSZ ignored,
// so that a write beyond it fails instead of ending the child. The exit code
// is body's result, or whatever code the child ends with (e.g. from _exit).
ProgramResult RunInChild(const std::function<int()>& body, long long fileSizeLimit = 0);

// Exit code of RunUnprivilegedInChild when the child could not drop root.
constexpr int kRootNotDropped = 125;

// Runs body like RunInChild, in a child in which file modes apply: a root
// process (which ignores them) first takes the identity of the user nobody.
ProgramResult RunUnprivilegedInChild(const std::function<int()>& body);
