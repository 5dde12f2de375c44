// Limits for a child process (a death test's statement), to make writes and
// allocations fail the way a full disk or an exhausted heap does.
#pragma once

#include <cstdint>

// Files cannot grow beyond this many bytes; a write past it fails (EFBIG)
// instead of raising SIGXFSZ.
bool LimitFileSize(std::uint64_t bytes);

// The process's address space cannot grow beyond this many bytes.
bool LimitAddressSpace(std::uint64_t bytes);

// AddressSanitizer reserves far more address space than any useful limit.
#if defined(__SANITIZE_ADDRESS__)
#define RECON_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECON_TEST_ASAN 1
#endif
#endif
