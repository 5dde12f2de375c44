// Abstract base of the program's algorithms.
#pragma once

#include <string>

namespace Qel_Sorvanta {

class CAlgorithm {
 public:
  CAlgorithm() : name("Algorithm") {}
  virtual ~CAlgorithm() = default;
  virtual bool Run() = 0;
  virtual bool Initialize() = 0;

  std::string name;
};

}  // namespace Qel_Sorvanta
