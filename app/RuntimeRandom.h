// The pseudo-random sequence the adaptive sampler draws from: a 32-bit
// linear congruential generator whose draws run from 0 to 32767.
#pragma once

#include <cstdint>

namespace Qel_Sorvanta {

class CRuntimeRandom {
 public:
  explicit CRuntimeRandom(std::uint32_t seed) : state(seed) {}
  int Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }

 private:
  std::uint32_t state;
};

}  // namespace Qel_Sorvanta
