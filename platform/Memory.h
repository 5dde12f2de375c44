// The process's memory figures.
#pragma once

#include <cstdint>

namespace Platform {

// Private memory the process has committed (its data segments and stack), in
// bytes; 0 when the figure cannot be read.
std::uint64_t CommittedPrivateBytes();

}  // namespace Platform
