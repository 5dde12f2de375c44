// Captures the mesh library's progress and error texts for one test.
#pragma once

#include <string>

#include "meshlib/TriMesh.h"

// Hooks and buffers are process-wide, so overlapping instances share them and the first one
// destroyed unhooks both channels for every instance.
class MeshMessages {
 public:
  // Clearing first keeps text from earlier tests out; the lambdas capture nothing and reach the
  // buffers only through the static accessors.
  MeshMessages() {
    progress().clear();
    errors().clear();
    meshlib::set_progress_hook([](const char* text) { progress() += text; });
    meshlib::set_error_hook([](const char* text) { errors() += text; });
  }
  ~MeshMessages() {
    meshlib::set_progress_hook(nullptr);
    meshlib::set_error_hook(nullptr);
    meshlib::set_message_level(1);
  }
  MeshMessages(const MeshMessages&) = delete;
  MeshMessages& operator=(const MeshMessages&) = delete;

  static std::string& progress() {
    static std::string text;
    return text;
  }
  static std::string& errors() {
    static std::string text;
    return text;
  }
};
