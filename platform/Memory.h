// The process's memory figures.
#pragma once

#include <cstdint>

namespace Platform {

// Private memory the process holds: its anonymous pages (heap, stacks,
// anonymous mappings) that are resident or swapped out, in bytes; 0 when the
// figure cannot be read.
std::uint64_t CommittedPrivateBytes();

// The most physical memory the process has held so far, in bytes; 0 when the
// figure cannot be read.
std::uint64_t PeakResidentBytes();

}  // namespace Platform
