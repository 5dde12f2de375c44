/*
 * Each function sets the soft and hard limit of one resource to the same byte count.
 */
#include "ResourceLimits.h"

#include <csignal>
#include <sys/resource.h>

bool LimitFileSize(std::uint64_t bytes) {
  // SIGXFSZ is ignored before the limit takes effect.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool LimitAddressSpace(std::uint64_t bytes) {
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}
