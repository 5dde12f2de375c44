// Options read from an argument vector: one object per option, each
// consuming the tokens behind its name, and the parser that hands them out.
#pragma once

#include "Geometry.h"

class cmdLineReadable {
 public:
  cmdLineReadable() = default;
  cmdLineReadable(const cmdLineReadable&) = delete;
  cmdLineReadable& operator=(const cmdLineReadable&) = delete;
  virtual ~cmdLineReadable() = default;
  // Reads what the option needs from the tokens left (count of them) and
  // returns how many it used; with too few left it changes nothing.
  virtual int consume(char** tokens, int count);

  int present = 0;
};

class cmdLineInt : public cmdLineReadable {
 public:
  cmdLineInt() = default;
  explicit cmdLineInt(int defaultValue) : value(defaultValue) {}
  int consume(char** tokens, int count) override;
  int value = 0;
};

class cmdLineFloat : public cmdLineReadable {
 public:
  cmdLineFloat() = default;
  explicit cmdLineFloat(float defaultValue) : value(defaultValue) {}
  int consume(char** tokens, int count) override;
  float value = 0;
};

class cmdLineString : public cmdLineReadable {
 public:
  cmdLineString() = default;
  ~cmdLineString() override;
  int consume(char** tokens, int count) override;
  char* value = nullptr;  // own copy of the token read
};

class cmdLinePoint3D : public cmdLineReadable {
 public:
  cmdLinePoint3D() = default;
  explicit cmdLinePoint3D(const Point3D<float>& point)
      : value{point.coords[0], point.coords[1], point.coords[2]} {}
  cmdLinePoint3D(float x, float y, float z) : value{x, y, z} {}
  int consume(char** tokens, int count) override;
  float value[3] = {0, 0, 0};
};

// Hands the tokens behind every "--name" to the option of that name (names
// without the dashes, parallel to options). Other tokens are skipped, with
// a message on standard error when report is non-zero.
void parseOptions(int count, char** tokens, const char* const* names, int nameCount,
                  cmdLineReadable** options, int report);

// Case-insensitive comparison of two strings.
int compareNoCase(const char* a, const char* b);

// A new copy (released with delete[]) of the last dot-separated piece of the
// name, or null when it has none.
char* fileExtension(const char* name);
