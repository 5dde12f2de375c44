// OBJ model library: a triangulated OBJ model with its materials and groups,
// read from an OBJ file and its material libraries, with facet and vertex
// normals, writing back to OBJ/MTL, welding, measuring, texture coordinates
// and drawing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

// Mode bits of omWriteOBJ and omRender.
enum : unsigned {
  OBJ_MODE_FACET_NORMALS = 1,   // one normal per triangle
  OBJ_MODE_VERTEX_NORMALS = 2,  // one normal per corner
  OBJ_MODE_TEXCOORDS = 4,       // one texture coordinate per corner
  OBJ_MODE_COLOR = 8,           // groups coloured with their material's diffuse colour
  OBJ_MODE_MATERIAL = 16,       // groups drawn / written with their materials
};

struct ObjTriangle {
  std::uint32_t vertexIndex[3];    // 1-based into ObjModel::vertices
  std::uint32_t normalIndex[3];    // 1-based into ObjModel::normals, 0 for none
  std::uint32_t texcoordIndex[3];  // 1-based into ObjModel::texcoords, 0 for none
  std::uint32_t facetNormalIndex;  // 1-based into ObjModel::facetNormals
};

struct ObjMaterial {
  char* name;
  float diffuse[4];
  float ambient[4];
  float specular[4];
  float shininess;  // 0 to 128
};

struct ObjGroup {
  char* name;
  std::uint32_t triangleCount;
  std::uint32_t* triangleIndices;  // 0-based into ObjModel::triangles
  std::uint32_t material;          // index into ObjModel::materials
  ObjGroup* next;
};

// The model owns every array and string below. Arrays marked 1-based have an
// entry 0 that is never read. Reading and writing end the process with exit
// code 1 when a file cannot be opened or the model file is malformed.
class ObjModel {
 public:
  // Reads the model and its material libraries, then computes facet normals
  // and vertex normals (creases above 90 degrees kept).
  explicit ObjModel(const std::string& path);
  ~ObjModel();
  ObjModel(const ObjModel&) = delete;
  ObjModel& operator=(const ObjModel&) = delete;

  char* path;
  char* materialLibrary;  // name from the last "mtllib" line, null when none
  std::uint32_t vertexCount;
  float* vertices;  // 3 per vertex, 1-based
  std::uint32_t normalCount;
  float* normals;  // 3 per normal, 1-based, null when none
  std::uint32_t texcoordCount;
  float* texcoords;  // 2 per coordinate, 1-based, null when none
  std::uint32_t facetNormalCount;
  float* facetNormals;  // 3 per triangle, 1-based
  std::uint32_t triangleCount;
  ObjTriangle* triangles;  // 0-based
  std::uint32_t materialCount;
  ObjMaterial* materials;  // 0-based, entry 0 is "default"
  std::uint32_t groupCount;
  ObjGroup* groups;  // newest first
  float drawOffset[3];

  // Reader.
  void omReadOBJ(const char* filename);
  void _omFirstPass(FILE* file);
  void _omFillPass(FILE* file);
  void _omReadMTL(const char* name);
  // New string (release with delete[]): the path up to and including its last separator.
  static char* _omDirectoryOf(const char* path);
  ObjGroup* _omNewGroup(const char* name);
  ObjGroup* _omLookupGroup(const char* name);
  std::uint32_t _omFindMaterial(const char* name);

  // Normals.
  void omComputeFacetNormals();
  // Averages the facet normals around each vertex within `angle` degrees of
  // its highest-numbered triangle; the others keep their facet normals.
  void omVertexNormals(float angle);

  // Writer and utilities.
  void omWriteOBJ(const std::string& filename, unsigned mode);
  void _omWriteMTL(const char* modelPath, const char* libraryName);
  // Merges vertices closer than epsilon on every axis and renumbers the triangles.
  void omWeld(float epsilon);
  // Extent (max - min) per axis.
  void omComputeDimensions(float* dimensions);
  // Moves the centre of the bounding box to the origin and scales the largest
  // extent to 2; returns the scale factor.
  float omCenterAndScale();
  void omFlipWinding();
  // Texture coordinates from the x-z positions, one per vertex.
  void omPlanarTexCoords();
  // Texture coordinates from the normals' directions, one per normal.
  void omSphereTexCoords();
  void omRender(unsigned mode);
  // Compiles omRender(mode) into a new display list; returns its name, 0 when
  // no list could be made.
  unsigned omBuildDisplayList(unsigned mode);

 private:
  void releaseContents();
  void releaseMaterials();

  // Triangles counted per group by the count pass, while the fill pass runs.
  std::unordered_map<const ObjGroup*, std::uint32_t> groupCapacity;
};

void omCrossProduct(const float* u, const float* v, float* n);
void omNormalizeVector(float* n);
float omDotProduct(const float* u, const float* v);

// New 1-based array of the distinct vectors among vectors[1..*count]; the
// first component of each input vector is overwritten with its new index.
float* omUniqueVectors(float* vectors, unsigned* count, float epsilon);
bool omNearlyEqual(const float* u, const float* v, float epsilon);
float omAbsValue(float f);
float omMaxValue(float a, float b);
