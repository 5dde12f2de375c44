/*
 * Loads an OBJ model and its material library into 1-based arrays whose entry 0 is unused, derives
 * facet and vertex normals, and writes, transforms, textures and draws the model. Reading takes
 * two passes over one file. The first pass counts vertices, normals, texture coordinates and each
 * group's triangles, and reads the material library. Arrays are then allocated from those counts,
 * and the second pass fills them; any mismatch between the passes ends the process. Both passes
 * split faces into triangle fans through readFace, so they consume identical text, and
 * groupCapacity carries each group's allocated size from one pass to the other.
 */
#include "objmodel.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "objmodel/ObjText.h"
#include "platform/GlStandIn.h"

namespace {

// The copy comes from new[], so its owner releases it with delete[], as releaseContents and the
// destructor do.
char* copyString(const char* text) {
  const std::size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Zeroed array of `count` + 1 entries of `width` floats (entry 0 unused).
float* newVectorArray(std::uint64_t count, std::uint64_t width) {
  // The trailing () value-initialises every float, entry 0 included, so entries that are never
  // assigned stay zero. For example, count 4 and width 3 give 15 floats, and indices 1 to 4
  // address them directly.
  return new float[(count + 1) * width]();
}

// The cast keeps bytes above 127 in the range that isspace accepts.
bool isBlank(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Next white-space separated word, any length; false at the end of the file.
// The character that ends the word is left unread, so that a following
// skipLine stays on the word's line.
bool readWord(FILE* file, std::string& word) {
  word.clear();
  int c = std::getc(file);
  while (c != EOF && isBlank(c)) c = std::getc(file);
  if (c == EOF) return false;
  while (c != EOF && !isBlank(c)) {
    word.push_back(static_cast<char>(c));
    c = std::getc(file);
  }
  // Pushing the delimiter back leaves a line end unread, so a following skipLine or restOfLine
  // still works on this word's line rather than the next.
  if (c != EOF) std::ungetc(c, file);
  return true;
}

// Reads up to and including the next line end; the text before it.
std::string restOfLine(FILE* file) {
  std::string line;
  int c = std::getc(file);
  // The line end is consumed but not stored. At the end of the file the text read so far is
  // returned, and it is empty if nothing was left.
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::getc(file);
  }
  return line;
}

void skipLine(FILE* file) {
  int c = std::getc(file);
  while (c != EOF && c != '\n') c = std::getc(file);
}

// A line of blanks gives an empty string, which the callers take to mean that no name was given.
std::string firstWordOf(const std::string& line) {
  std::size_t begin = 0;
  while (begin < line.size() && isBlank(line[begin])) ++begin;
  std::size_t end = begin;
  while (end < line.size() && !isBlank(line[end])) ++end;
  return line.substr(begin, end - begin);
}

std::string firstWordOfRestOfLine(FILE* file) { return firstWordOf(restOfLine(file)); }

// ---- the model file's text in memory

using ObjText::Cursor;

// Points into a BlockReader buffer, so it stays valid only until the next refill, which moves the
// partial line to the front of the buffer.
struct Span {
  const char* begin = nullptr;
  std::size_t size = 0;
};

// Ends the process with the message and the system's reason for the last
// failed call: format takes the file's name, then the reason.
[[noreturn]] void failReading(const char* format, const char* name) {
  // errno is read first because fprintf may change it.
  const int error = errno;
  std::fprintf(stderr, format, name, error != 0 ? std::strerror(error) : "unknown reason");
  std::exit(1);
}

// Reads a file in blocks of whole lines for a Cursor; a block is followed by
// a NUL. A read the system refuses ends the process with a message that
// names the file: it is not taken for the end of the text.
class BlockReader {
 public:
  // The extra byte beyond the block leaves room for the NUL that Next writes after the handed-out
  // lines.
  BlockReader(FILE* file, const char* path) : file(file), path(path), buffer(kBlock + 1) {}

  // A cursor that starts at the first block.
  Cursor Start() {
    // The cursor starts empty, so Next loads the first block. For an empty file Next returns false
    // and pos equals end at the zeroed buffer start, which satisfies the Cursor rule.
    Cursor in{buffer.data(), buffer.data(), &BlockReader::Refill, this};
    Next(in);
    return in;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;

  static bool Refill(void* source, Cursor& in) { return static_cast<BlockReader*>(source)->Next(in); }

  bool Next(Cursor& in) {
    // The partial line after the last block moves to the front.
    if (cut < filled) buffer[cut] = savedByte;
    const std::size_t rest = filled - cut;
    std::memmove(buffer.data(), buffer.data() + cut, rest);
    filled = rest;
    cut = 0;
    for (;;) {
      if (!atEnd) {
        // Guarantees room for a whole block after the kept partial line, with the NUL slot kept
        // free.
        if (buffer.size() - 1 - filled < kBlock) buffer.resize(filled + kBlock + 1);
        const std::size_t wanted = buffer.size() - 1 - filled;
        const std::size_t got = std::fread(buffer.data() + filled, 1, wanted, file);
        if (got < wanted && std::ferror(file))
          failReading("omReadOBJ() failed: can't read data file \"%s\": %s.\n", path);
        filled += got;
        // A short read that raised no error means the end of the file, so no later call reads
        // again.
        atEnd = got < wanted;
      }
      // Finds the last line end. For example, with filled 10 and the last newline at index 6,
      // lineEnd is 7: bytes 0 to 6 are handed out and bytes 7 to 9 wait for the next call.
      std::size_t lineEnd = filled;
      while (lineEnd > 0 && buffer[lineEnd - 1] != '\n') --lineEnd;
      // At the end of the file, an unterminated last line is handed out whole.
      if (lineEnd > 0 || atEnd) {
        cut = lineEnd > 0 ? lineEnd : filled;
        break;
      }
      // The buffer holds no line end at all, so it doubles. Because atEnd is still false, the loop
      // reads more into the new space.
      buffer.resize(2 * buffer.size());  // a line longer than the buffer
    }
    // Zero is reached only when nothing is left and the file has ended. Returning false makes
    // GetAfterBlanks report EOF.
    if (cut == 0) return false;
    // The NUL after the last whole line gives the number parsers the stopping byte that Cursor
    // requires at end.
    savedByte = buffer[cut];
    buffer[cut] = '\0';
    in.pos = buffer.data();
    in.end = buffer.data() + cut;
    return true;
  }

  FILE* file;
  const char* path;
  std::vector<char> buffer;
  std::size_t filled = 0;  // bytes in the buffer
  std::size_t cut = 0;     // end of the whole lines handed out
  char savedByte = 0;      // the byte under the NUL after them
  bool atEnd = false;
};

// Next white-space separated word; false at the end of the text. The
// character that ends the word is left unread.
bool readWord(Cursor& in, Span& word) {
  // At the end the word becomes an empty span at the current position.
  if (in.GetAfterBlanks() == EOF) {
    word = Span{in.pos, 0};
    return false;
  }
  // Steps back over the first character that GetAfterBlanks consumed. A word never spans two
  // blocks, because each block ends at a line end and words contain no line ends.
  word.begin = --in.pos;
  while (in.pos < in.end && !ObjText::IsBlank(static_cast<unsigned char>(*in.pos))) ++in.pos;
  word.size = static_cast<std::size_t>(in.pos - word.begin);
  return word.size != 0;
}

// Reads up to and including the next line end; the text before it.
Span restOfLine(Cursor& in) {
  // The search stays within the current block. Blocks end just after a newline, so the line end is
  // found here unless this is the file's unterminated last line.
  const char* lineEnd = static_cast<const char*>(
      std::memchr(in.pos, '\n', static_cast<std::size_t>(in.end - in.pos)));
  Span line{in.pos, static_cast<std::size_t>((lineEnd != nullptr ? lineEnd : in.end) - in.pos)};
  in.pos = lineEnd != nullptr ? lineEnd + 1 : in.end;
  return line;
}

void skipLine(Cursor& in) { restOfLine(in); }

std::string firstWordOfRestOfLine(Cursor& in) {
  const Span line = restOfLine(in);
  return firstWordOf(std::string(line.begin, line.size));
}

// The text as a C string sees it: up to its first NUL.
Cursor asCString(const char* begin, std::size_t size) {
  // Stops at an embedded NUL, as sscanf on a C string would. The byte at the resulting end is that
  // NUL, or the blank, newline or block NUL that follows the span, so the Cursor rule holds.
  const char* nul = static_cast<const char*>(std::memchr(begin, '\0', size));
  return Cursor{begin, nul != nullptr ? nul : begin + size};
}

// Face vertex forms, chosen from a face's first vertex.
enum class FaceForm { VertexNormal, VertexTexcoordNormal, VertexTexcoord, Vertex };

// Indices as written in the file, possibly negative; _omFillPass resolves them.
struct FaceCorner {
  long long vertex = 0;
  long long texcoord = 0;
  long long normal = 0;
};

// Reads one more vertex in the face's form into `corner` as formatted input
// would ("%lld//%lld", "%lld/%lld/%lld", "%lld/%lld", "%lld"); fields that do
// not parse keep their values. The number of fields read, or EOF.
int readCorner(Cursor& in, FaceForm form, FaceCorner& corner) {
  int assigned = 0;
  // Mirrors the scanf return value: EOF only when the text ends before any field is assigned,
  // otherwise the count of fields assigned.
  const auto number = [&](long long& field) {
    const int result = ObjText::ScanInteger(in, field);
    if (result == EOF && assigned == 0) assigned = EOF;
    if (result != 1) return false;
    ++assigned;
    return true;
  };
  const auto slash = [&]() { return ObjText::MatchCharacter(in, '/') == 1; };
  switch (form) {
    case FaceForm::VertexNormal:
      // Two slashes must follow the vertex before the normal is read. When one is missing, the
      // normal keeps its value from the previous corner.
      if (number(corner.vertex) && slash() && slash()) number(corner.normal);
      break;
    case FaceForm::VertexTexcoordNormal:
      if (number(corner.vertex) && slash() && number(corner.texcoord) && slash())
        number(corner.normal);
      break;
    case FaceForm::VertexTexcoord:
      if (number(corner.vertex) && slash()) number(corner.texcoord);
      break;
    case FaceForm::Vertex:
      number(corner.vertex);
      break;
  }
  return assigned;
}

// Picks the form from the first corner's word and stores that corner's fields. Words of up to 18
// plain digits cannot overflow long long and take the quick path; for example, "12" gives Vertex
// 12, while "-3" or "5/2" go on to the general scan.
FaceForm decodeFirstCorner(const Span& word, FaceCorner& corner) {
  // Plain digits, the most common word, are a vertex number alone.
  if (word.size <= 18) {
    long long vertex = 0;
    std::size_t k = 0;
    while (k < word.size && ObjText::IsDigit(static_cast<unsigned char>(word.begin[k])))
      vertex = vertex * 10 + (word.begin[k++] - '0');
    if (k == word.size && k > 0) {
      corner.vertex = vertex;
      return FaceForm::Vertex;
    }
  }
  const Cursor text = asCString(word.begin, word.size);
  // A "//" anywhere in the word selects vertex//normal. Only the word itself is scanned, so the
  // next corner is not touched.
  for (const char* p = text.pos; p + 1 < text.end; ++p) {
    if (p[0] == '/' && p[1] == '/') {
      Cursor in = text;
      readCorner(in, FaceForm::VertexNormal, corner);
      return FaceForm::VertexNormal;
    }
  }
  // "%lld/%lld" and "%lld" take what "%lld/%lld/%lld" takes first.
  FaceCorner trial;
  Cursor in = text;
  const int fields = readCorner(in, FaceForm::VertexTexcoordNormal, trial);
  if (fields == 3) {
    corner = trial;
    return FaceForm::VertexTexcoordNormal;
  }
  if (fields == 2) {
    corner.vertex = trial.vertex, corner.texcoord = trial.texcoord;
    return FaceForm::VertexTexcoord;
  }
  if (fields == 1) corner.vertex = trial.vertex;
  return FaceForm::Vertex;
}

// Reads the face whose first vertex word is `firstWord` and hands every
// triangle of its fan to `onTriangle(a, b, c, form)`. Both reader passes go
// through here, so they consume the text identically.
template <typename OnTriangle>
void readFace(Cursor& in, const Span& firstWord, OnTriangle onTriangle) {
  // Fans the face from its first corner: the first three corners make one triangle, and each
  // further corner makes a triangle with the first corner and the one before it. For example, 1 2
  // 3 4 gives (1,2,3) and (1,3,4).
  FaceCorner current;
  const FaceForm form = decodeFirstCorner(firstWord, current);
  const FaceCorner first = current;
  if (form == FaceForm::Vertex) {
    // readCorner's "%lld" alone, without its dispatch.
    ObjText::ScanInteger(in, current.vertex);
    const FaceCorner second = current;
    ObjText::ScanInteger(in, current.vertex);
    onTriangle(first, second, current, form);
    FaceCorner previous = current;
    // Blank skipping crosses line ends, so the loop stops at the next line's keyword. That
    // character stays unread for readWord, though a lone sign is consumed.
    while (ObjText::ScanInteger(in, current.vertex) == 1) {
      onTriangle(first, previous, current, form);
      previous = current;
    }
    return;
  }
  readCorner(in, form, current);
  FaceCorner second = current;
  readCorner(in, form, current);
  onTriangle(first, second, current, form);
  FaceCorner previous = current;
  // One parsed field is enough, so a corner with only its vertex still adds a triangle.
  while (readCorner(in, form, current) > 0) {
    onTriangle(first, previous, current, form);
    previous = current;
  }
}

// Unlike failReading, the message carries no system reason.
[[noreturn]] void failWith(const char* format, const char* name) {
  std::fprintf(stderr, format, name);
  std::exit(1);
}

// Indices kept per vector by the weld: new 1-based index of vector i at [i].
std::vector<std::uint32_t> uniqueVectorIndices(const float* vectors, unsigned count, float epsilon,
                                               float* copies, unsigned* kept) {
  // Compares each vector with every vector kept so far, and the first one within epsilon on all
  // three axes wins. For example, (0,0,0), (0.00001,0,0) and (1,0,0) with epsilon 0.001 map to 1,
  // 1 and 2, and kept is 2. newIndex[0] stays 0, and copies needs room for count + 1 entries.
  std::vector<std::uint32_t> newIndex(std::uint64_t(count) + 1, 0);
  unsigned filled = 0;
  for (unsigned i = 1; i <= count; ++i) {
    const float* vector = &vectors[3 * std::uint64_t(i)];
    unsigned found = 0;
    for (unsigned j = 1; j <= filled; ++j) {
      if (omNearlyEqual(&copies[3 * std::uint64_t(j)], vector, epsilon)) {
        found = j;
        break;
      }
    }
    if (found == 0) {
      found = ++filled;
      std::memcpy(&copies[3 * std::uint64_t(found)], vector, 3 * sizeof(float));
    }
    newIndex[i] = found;
  }
  *kept = filled;
  return newIndex;
}

}  // namespace

// ---------------------------------------------------------------- record

ObjModel::ObjModel(const std::string& path)
    : path(copyString(path.c_str())),
      materialLibrary(nullptr),
      vertexCount(0),
      vertices(nullptr),
      normalCount(0),
      normals(nullptr),
      texcoordCount(0),
      texcoords(nullptr),
      facetNormalCount(0),
      facetNormals(nullptr),
      triangleCount(0),
      triangles(nullptr),
      materialCount(0),
      materials(nullptr),
      groupCount(0),
      groups(nullptr),
      drawOffset{0.0f, 0.0f, 0.0f} {
  // Every failure on the way ends the process, so a constructed model always holds data. Vertex
  // normals use a 90 degree crease angle.
  omReadOBJ(this->path);
  omComputeFacetNormals();
  omVertexNormals(90.0f);
}

ObjModel::~ObjModel() {
  releaseContents();
  delete[] path;
}

void ObjModel::releaseMaterials() {
  // Each name and the array itself come from new[] in _omReadMTL.
  for (std::uint32_t i = 0; i < materialCount; ++i) delete[] materials[i].name;
  delete[] materials;
  materials = nullptr;
  materialCount = 0;
}

void ObjModel::releaseContents() {
  delete[] materialLibrary;
  delete[] vertices;
  delete[] normals;
  delete[] texcoords;
  delete[] facetNormals;
  delete[] triangles;
  materialLibrary = nullptr;
  // Nulling the pointers lets omReadOBJ reuse the object and lets later presence checks see the
  // missing data.
  vertices = normals = texcoords = facetNormals = nullptr;
  triangles = nullptr;
  vertexCount = normalCount = texcoordCount = facetNormalCount = triangleCount = 0;
  releaseMaterials();
  while (groups != nullptr) {
    ObjGroup* next = groups->next;
    delete[] groups->name;
    delete[] groups->triangleIndices;
    delete groups;
    groups = next;
  }
  groupCount = 0;
  // The capacities are meaningful only during a read.
  groupCapacity.clear();
}

// ---------------------------------------------------------------- reader

void ObjModel::omReadOBJ(const char* filename) {
  // `filename` may be our own `path`: copy it before anything is released.
  char* newPath = copyString(filename);
  // Previous contents go before the new read, so a failed open leaves nothing of the old model
  // behind, because the process exits.
  releaseContents();
  delete[] path;
  path = newPath;

  FILE* file = std::fopen(path, "r");
  if (file == nullptr) failWith("omReadOBJ() failed: can't open data file \"%s\".\n", path);
  _omFirstPass(file);

  // Vertices are allocated even for a count of zero, as one unused entry. Normals and texture
  // coordinates stay null when absent, which is what omWriteOBJ and omRender test for.
  vertices = newVectorArray(vertexCount, 3);
  triangles = new ObjTriangle[triangleCount]();
  if (normalCount != 0) normals = newVectorArray(normalCount, 3);
  if (texcoordCount != 0) texcoords = newVectorArray(texcoordCount, 2);

  // The fill pass starts a fresh BlockReader from the beginning, so no buffered text of the first
  // pass carries over.
  std::rewind(file);
  _omFillPass(file);
  std::fclose(file);
  // The capacities were needed only to bound the fill pass.
  groupCapacity.clear();
}

void ObjModel::_omFirstPass(FILE* stream) {
  BlockReader reader(stream, path);
  Cursor file = reader.Start();
  // Created first, so faces that come before any "g" line still have a group.
  ObjGroup* group = _omNewGroup("default");
  std::uint64_t vertexTotal = 0, normalTotal = 0, texcoordTotal = 0, triangleTotal = 0;
  Span word;
  while (readWord(file, word)) {
    // Dispatch looks only at the first character. Any 'v' word other than "v", "vn" and "vt" ends
    // the process here, so the fill pass never meets one.
    switch (word.begin[0]) {
      case 'v':
        if (word.size == 1)
          ++vertexTotal;
        else if (word.begin[1] == 'n')
          ++normalTotal;
        else if (word.begin[1] == 't')
          ++texcoordTotal;
        else {
          std::printf("_omFirstPass(): Unknown token \"%s\".\n",
                      std::string(word.begin, word.size).c_str());
          std::fflush(stdout);
          std::exit(1);
        }
        skipLine(file);
        break;
      case 'm': {
        // Any word starting with 'm' is taken as "mtllib". The library is read now so that
        // "usemtl" names resolve in the fill pass, and a later library replaces the earlier one's
        // materials.
        const std::string name = firstWordOfRestOfLine(file);
        if (name.empty()) break;
        delete[] materialLibrary;
        materialLibrary = copyString(name.c_str());
        _omReadMTL(materialLibrary);
        break;
      }
      case 'g': {
        const std::string name = firstWordOfRestOfLine(file);
        // _omNewGroup returns an existing group of the same name, so repeated "g" lines add to one
        // group.
        group = _omNewGroup(name.empty() ? "default" : name.c_str());
        break;
      }
      case 'f':
        // The first corner word is read separately because decodeFirstCorner chooses the whole
        // face's form from it.
        readWord(file, word);  // the face's first vertex
        readFace(file, word,
                 [&](const FaceCorner&, const FaceCorner&, const FaceCorner&, FaceForm) {
                   ++triangleTotal;
                   ++group->triangleCount;
                 });
        break;
      default:  // "#", "usemtl" and every keyword we do not use
        skipLine(file);
        break;
    }
  }
  // Totals are kept in 64 bits so that anything past the 32-bit fields is caught before narrowing.
  if (triangleTotal > UINT32_MAX || vertexTotal > UINT32_MAX || normalTotal > UINT32_MAX ||
      texcoordTotal > UINT32_MAX)
    failWith("omReadOBJ() failed: \"%s\" holds more entries than a model can.\n", path);
  vertexCount = static_cast<std::uint32_t>(vertexTotal);
  normalCount = static_cast<std::uint32_t>(normalTotal);
  texcoordCount = static_cast<std::uint32_t>(texcoordTotal);
  triangleCount = static_cast<std::uint32_t>(triangleTotal);

  for (ObjGroup* g = groups; g != nullptr; g = g->next) {
    // The counted size becomes the array size and the capacity. The counter is reset so the fill
    // pass can reuse it as the next write position.
    g->triangleIndices = new std::uint32_t[g->triangleCount]();
    groupCapacity[g] = g->triangleCount;
    g->triangleCount = 0;
  }
}

void ObjModel::_omFillPass(FILE* stream) {
  BlockReader reader(stream, path);
  Cursor file = reader.Start();
  // Counters start at 1 to match the arrays; each counter minus 1 is the number of entries read so
  // far, which negative face indices count back from.
  std::uint32_t nextVertex = 1, nextNormal = 1, nextTexcoord = 1, nextTriangle = 0;
  // Looked up rather than created, because the count pass made every group.
  ObjGroup* group = _omLookupGroup("default");
  std::uint32_t capacity = groupCapacity[group];
  std::uint32_t material = 0;

  // Another writer may change the file between the passes.
  const auto changed = [&]() {
    failWith("omReadOBJ() failed: \"%s\" changed while it was read.\n", path);
  };
  // Resolves a face index (negative counts back from the entries read so far)
  // and rejects one that names no entry.
  const auto resolve = [&](long long index, std::uint32_t readSoFar, std::uint32_t total,
                           const char* kind) -> std::uint32_t {
    // For example, index -1 with 5 vertices read resolves to 5, while 0 or an index above the
    // file's total fails. Because total is the whole file's count, a positive index may name an
    // entry defined later.
    const long long resolved = index < 0 ? static_cast<long long>(readSoFar) + 1 + index : index;
    if (resolved < 1 || resolved > static_cast<long long>(total)) {
      std::fprintf(stderr,
                   "omReadOBJ() failed: a face in \"%s\" refers to %s %lld, but there are %u.\n",
                   path, kind, index, total);
      std::exit(1);
    }
    return static_cast<std::uint32_t>(resolved);
  };

  // Up to `count` numbers from the line, as "%f %f %f" would scan them.
  const auto scanNumbers = [](const Span& line, float* values, int count) {
    // Scanning stops at the first value that fails, and the values not scanned keep the zero from
    // newVectorArray.
    Cursor numbers = asCString(line.begin, line.size);
    for (int k = 0; k < count && ObjText::ScanFloat(numbers, values[k]) == 1; ++k) {
    }
  };
  Span word;
  while (readWord(file, word)) {
    switch (word.begin[0]) {
      case 'v': {
        // Numbers are taken from this line only, as the count pass skips it whole.
        const Span line = restOfLine(file);
        if (word.size == 1) {
          // Checked before writing, so an entry beyond the counted total never writes past the
          // array.
          if (nextVertex > vertexCount) changed();
          scanNumbers(line, &vertices[3 * std::uint64_t(nextVertex++)], 3);
        } else if (word.begin[1] == 'n') {
          if (nextNormal > normalCount) changed();
          scanNumbers(line, &normals[3 * std::uint64_t(nextNormal++)], 3);
        } else if (word.begin[1] == 't') {
          if (nextTexcoord > texcoordCount) changed();
          scanNumbers(line, &texcoords[2 * std::uint64_t(nextTexcoord++)], 2);
        }
        break;
      }
      case 'g': {
        const std::string name = firstWordOfRestOfLine(file);
        group = _omLookupGroup(name.empty() ? "default" : name.c_str());
        // A name that the count pass never created means the file changed.
        if (group == nullptr) changed();
        capacity = groupCapacity[group];
        // A group takes the material current at its "g" line, and a later "usemtl" overrides it.
        // Only one material per group is kept, so the last one wins.
        group->material = material;
        break;
      }
      case 'u':
        // An unknown name gives index 0, the default material.
        material = _omFindMaterial(firstWordOfRestOfLine(file).c_str());
        group->material = material;
        break;
      case 'f': {
        readWord(file, word);  // the face's first vertex
        readFace(file, word,
                 [&](const FaceCorner& a, const FaceCorner& b, const FaceCorner& c, FaceForm form) {
                   // Checks both the overall total and the group's counted capacity before
                   // anything is written.
                   if (nextTriangle >= triangleCount || group->triangleCount >= capacity) changed();
                   ObjTriangle& triangle = triangles[nextTriangle];
                   const FaceCorner* corners[3] = {&a, &b, &c};
                   for (int k = 0; k < 3; ++k) {
                     triangle.vertexIndex[k] =
                         resolve(corners[k]->vertex, nextVertex - 1, vertexCount, "vertex");
                     // Only forms that carry texture coordinates or normals set those indices. The
                     // others keep the zeros from the value-initialised triangle array.
                     if (form == FaceForm::VertexTexcoord || form == FaceForm::VertexTexcoordNormal)
                       triangle.texcoordIndex[k] = resolve(corners[k]->texcoord, nextTexcoord - 1,
                                                           texcoordCount, "texture coordinate");
                     if (form == FaceForm::VertexNormal || form == FaceForm::VertexTexcoordNormal)
                       triangle.normalIndex[k] =
                           resolve(corners[k]->normal, nextNormal - 1, normalCount, "normal");
                   }
                   group->triangleIndices[group->triangleCount++] = nextTriangle;
                   ++nextTriangle;
                 });
        break;
      }
      default:  // "#", "mtllib" and every keyword we do not use
        skipLine(file);
        break;
    }
  }
  // Fewer triangles or vertices than counted also means the file changed. Normal and texture
  // coordinate totals are not compared here.
  if (nextTriangle != triangleCount || nextVertex != vertexCount + 1) changed();
}

void ObjModel::_omReadMTL(const char* name) {
  // The library is looked up in the model file's directory.
  char* directory = _omDirectoryOf(path);
  const std::string filename = std::string(directory) + name;
  delete[] directory;
  FILE* file = std::fopen(filename.c_str(), "r");
  if (file == nullptr)
    failWith("_omReadMTL() failed: can't open material file \"%s\".\n", filename.c_str());

  // Every word starting with 'n' counts as a material, plus slot 0 for the default.
  std::uint64_t count = 1;  // the default material
  std::string word;
  while (readWord(file, word)) {
    // word[0] exists because readWord returns true only for a non-empty word.
    if (word[0] == 'n') ++count;
    skipLine(file);
  }
  if (std::ferror(file))
    failReading("_omReadMTL() failed: can't read material file \"%s\": %s.\n", filename.c_str());
  if (count > UINT32_MAX)
    failWith("_omReadMTL() failed: too many materials in \"%s\".\n", filename.c_str());

  std::rewind(file);
  // The old materials go only after the new count has succeeded.
  releaseMaterials();
  materialCount = static_cast<std::uint32_t>(count);
  materials = new ObjMaterial[materialCount];
  for (std::uint32_t i = 0; i < materialCount; ++i) {
    ObjMaterial& m = materials[i];
    m.name = nullptr;
    // Each entry starts with these values, and the file's Ka, Kd, Ks and Ns lines override them.
    const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    const float specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(m.diffuse, diffuse, sizeof diffuse);
    std::memcpy(m.ambient, ambient, sizeof ambient);
    std::memcpy(m.specular, specular, sizeof specular);
    m.shininess = 0.0f;
  }
  materials[0].name = copyString("default");

  std::uint32_t current = 0;
  while (readWord(file, word)) {
    if (word[0] == 'n') {
      const std::string materialName = firstWordOfRestOfLine(file);
      // More "newmtl" lines than counted means the file changed.
      if (current + 1 >= materialCount) {
        std::fclose(file);
        failWith("_omReadMTL() failed: \"%s\" changed while it was read.\n", filename.c_str());
      }
      materials[++current].name = copyString(materialName.c_str());
    } else if (word[0] == 'N' && word.size() > 1 && word[1] == 's') {
      ObjMaterial& m = materials[current];
      std::sscanf(restOfLine(file).c_str(), "%f", &m.shininess);
      // Rescales Ns from 0 to 1000 onto 0 to 128. For example, Ns 500 becomes 0.5, then 64.
      m.shininess = static_cast<float>(m.shininess / 1000.0);
      m.shininess = static_cast<float>(m.shininess * 128.0);
    } else if (word[0] == 'K' && word.size() > 1 &&
               (word[1] == 'a' || word[1] == 'd' || word[1] == 's')) {
      ObjMaterial& m = materials[current];
      // Values that sscanf cannot read keep their defaults.
      float* colour = word[1] == 'a' ? m.ambient : word[1] == 'd' ? m.diffuse : m.specular;
      std::sscanf(restOfLine(file).c_str(), "%f %f %f", &colour[0], &colour[1], &colour[2]);
    } else {
      skipLine(file);
    }
  }
  if (std::ferror(file))
    failReading("_omReadMTL() failed: can't read material file \"%s\": %s.\n", filename.c_str());
  // A file that lost "newmtl" lines between the passes leaves unnamed entries.
  for (std::uint32_t i = current + 1; i < materialCount; ++i) materials[i].name = copyString("");
  std::fclose(file);
}

char* ObjModel::_omDirectoryOf(const char* path) {
  // Finds whichever separator, '/' or '\\', comes last.
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  const char* last = slash;
  if (backslash != nullptr && (last == nullptr || backslash > last)) last = backslash;
  // The directory keeps its trailing separator and is empty when there is none. For example,
  // "models/cube.obj" gives "models/", and "cube.obj" gives "".
  const std::size_t length = last == nullptr ? 0 : static_cast<std::size_t>(last - path) + 1;
  char* directory = new char[length + 1];
  std::memcpy(directory, path, length);
  directory[length] = '\0';
  return directory;
}

ObjGroup* ObjModel::_omNewGroup(const char* name) {
  if (ObjGroup* found = _omLookupGroup(name)) return found;
  // New groups are prepended, so the list and every walk over it run in reverse order of first
  // appearance.
  groups = new ObjGroup{copyString(name), 0, nullptr, 0, groups};
  ++groupCount;
  return groups;
}

ObjGroup* ObjModel::_omLookupGroup(const char* name) {
  for (ObjGroup* group = groups; group != nullptr; group = group->next)
    if (std::strcmp(group->name, name) == 0) return group;
  return nullptr;
}

std::uint32_t ObjModel::_omFindMaterial(const char* name) {
  for (std::uint32_t i = 0; i < materialCount; ++i)
    if (std::strcmp(materials[i].name, name) == 0) return i;
  // Prints a warning and falls back to the default material.
  std::printf("_omFindMaterial():  can't find material \"%s\".\n", name);
  return 0;
}

// ---------------------------------------------------------------- normals

void omCrossProduct(const float* u, const float* v, float* n) {
  assert(u != nullptr && v != nullptr && n != nullptr);
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
}

void omNormalizeVector(float* n) {
  assert(n != nullptr);
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  n[0] /= length;
  n[1] /= length;
  n[2] /= length;
}

float omDotProduct(const float* u, const float* v) {
  assert(u != nullptr && v != nullptr);
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

void ObjModel::omComputeFacetNormals() {
  delete[] facetNormals;
  facetNormalCount = triangleCount;
  facetNormals = newVectorArray(triangleCount, 3);
  for (std::uint32_t i = 0; i < triangleCount; ++i) {
    ObjTriangle& triangle = triangles[i];
    // Facet normal i is stored at entry i + 1, because entry 0 is unused.
    triangle.facetNormalIndex = i + 1;
    const float* p0 = &vertices[3 * std::uint64_t(triangle.vertexIndex[0])];
    const float* p1 = &vertices[3 * std::uint64_t(triangle.vertexIndex[1])];
    const float* p2 = &vertices[3 * std::uint64_t(triangle.vertexIndex[2])];
    const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    float* n = &facetNormals[3 * (std::uint64_t(i) + 1)];
    // The cross product of edges p0→p1 and p0→p2 makes the normal face the side from which the
    // corners run counter-clockwise.
    omCrossProduct(u, v, n);
    omNormalizeVector(n);
  }
}

void ObjModel::omVertexNormals(float angle) {
  // Facet normals are recomputed when missing or when their count no longer matches the triangles.
  if (facetNormals == nullptr || facetNormalCount != triangleCount) omComputeFacetNormals();
  // Facets whose normals have a dot product with the reference above cos(angle) are averaged. With
  // 90 degrees the threshold is about 0, so facets less than 90 degrees from the reference are
  // smoothed together.
  const float threshold = static_cast<float>(std::cos(double(angle) * 3.1415926 / 180.0));

  delete[] normals;
  normals = nullptr;
  // Each vertex yields at most one averaged normal plus one per unaveraged corner entry. The total
  // therefore cannot exceed the 3 × triangleCount corner entries.
  const std::uint64_t provisionalCount = 3 * std::uint64_t(triangleCount);
  float* provisional = newVectorArray(provisionalCount, 3);

  // One list per vertex of the triangles around it, newest triangle first;
  // head[v] and Entry::next are positions in `entries`, -1 ends a list.
  struct Entry {
    std::uint32_t triangle;
    std::int64_t next;
    bool averaged;
  };
  std::vector<Entry> entries;
  entries.reserve(provisionalCount);
  // Indexed by 1-based vertex number; entry 0 is unused.
  std::vector<std::int64_t> head(std::uint64_t(vertexCount) + 1, -1);
  for (std::uint32_t i = 0; i < triangleCount; ++i)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t v = triangles[i].vertexIndex[k];
      entries.push_back(Entry{i, head[v], false});
      head[v] = static_cast<std::int64_t>(entries.size()) - 1;
    }

  const auto facetNormal = [&](std::uint32_t triangle) {
    return &facetNormals[3 * std::uint64_t(triangles[triangle].facetNormalIndex)];
  };
  std::uint64_t made = 0;
  for (std::uint32_t v = 1; v <= vertexCount; ++v) {
    if (head[v] < 0) {
      std::fprintf(stderr, "omVertexNormals(): vertex w/o a triangle\n");
      continue;
    }
    // The reference is the newest triangle around v, the head of its list. Every other facet is
    // compared with it, not with each other.
    const float* reference = facetNormal(entries[head[v]].triangle);
    float sum[3] = {0.0f, 0.0f, 0.0f};
    bool anyAveraged = false;
    for (std::int64_t e = head[v]; e >= 0; e = entries[e].next) {
      const float* n = facetNormal(entries[e].triangle);
      entries[e].averaged = omDotProduct(reference, n) > threshold;
      if (entries[e].averaged) {
        anyAveraged = true;
        sum[0] += n[0];
        sum[1] += n[1];
        sum[2] += n[2];
      }
    }
    std::uint32_t averagedIndex = 0;
    if (anyAveraged) {
      averagedIndex = static_cast<std::uint32_t>(++made);
      // The average is normalised after summing, so larger and smaller facets weigh the same.
      float* target = &provisional[3 * made];
      std::memcpy(target, sum, sizeof sum);
      omNormalizeVector(target);
    }
    for (std::int64_t e = head[v]; e >= 0; e = entries[e].next) {
      ObjTriangle& triangle = triangles[entries[e].triangle];
      std::uint32_t index = averagedIndex;
      if (!entries[e].averaged) {
        // A facet outside the crease angle gets its own copy of its facet normal, so that corner
        // renders flat.
        index = static_cast<std::uint32_t>(++made);
        std::memcpy(&provisional[3 * made], facetNormal(entries[e].triangle), 3 * sizeof(float));
      }
      // A triangle that names v at two corners gives both corners this normal.
      for (int k = 0; k < 3; ++k)
        if (triangle.vertexIndex[k] == v) triangle.normalIndex[k] = index;
    }
  }

  normalCount = static_cast<std::uint32_t>(made);
  if (normalCount != 0) {
    normals = newVectorArray(normalCount, 3);
    // The provisional array is copied into one of exact size; entry 0 stays zero.
    std::memcpy(&normals[3], &provisional[3], 3 * made * sizeof(float));
  }
  delete[] provisional;
  std::printf("omVertexNormals(): %u normals generated\n", normalCount);
}

// ---------------------------------------------------------------- writer

void ObjModel::omWriteOBJ(const std::string& filename, unsigned mode) {
  // Requests for data the model lacks are dropped with a warning. When both normal kinds are
  // requested, smooth wins.
  if ((mode & OBJ_MODE_FACET_NORMALS) && facetNormals == nullptr) {
    std::printf(
        "omWriteOBJ() warning: flat normal output requested with no facet normals defined.\n");
    mode &= ~OBJ_MODE_FACET_NORMALS;
  }
  if ((mode & OBJ_MODE_VERTEX_NORMALS) && normals == nullptr) {
    std::printf("omWriteOBJ() warning: smooth normal output requested with no normals defined.\n");
    mode &= ~OBJ_MODE_VERTEX_NORMALS;
  }
  if ((mode & OBJ_MODE_TEXCOORDS) && texcoords == nullptr) {
    std::printf(
        "omWriteOBJ() warning: texture coordinate output requested with no texture coordinates "
        "defined.\n");
    mode &= ~OBJ_MODE_TEXCOORDS;
  }
  if ((mode & OBJ_MODE_FACET_NORMALS) && (mode & OBJ_MODE_VERTEX_NORMALS)) {
    std::printf(
        "omWriteOBJ() warning: flat normal output requested and smooth normal output requested "
        "(using smooth).\n");
    mode &= ~OBJ_MODE_FACET_NORMALS;
  }
  // Without materials there is no name for the "usemtl" lines.
  if ((mode & OBJ_MODE_MATERIAL) && materials == nullptr) {
    std::printf("omWriteOBJ() warning: material output requested with no materials defined.\n");
    mode &= ~OBJ_MODE_MATERIAL;
  }

  FILE* file = std::fopen(filename.c_str(), "w");
  if (file == nullptr)
    failWith("omWriteOBJ() failed: can't open file \"%s\" to write.\n", filename.c_str());

  std::fprintf(file,
               "#  \n"
               "#  OBJ model file\n"
               "#  \n"
               "#  Written by the OBJ model library: vertices, normals,\n"
               "#  texture coordinates and triangle groups of one model.\n"
               "#  Indices count from 1.\n"
               "#  \n");

  // A "mtllib" line is written only when a library name was read, and the library is written next
  // to the output file.
  if ((mode & OBJ_MODE_MATERIAL) && materialLibrary != nullptr) {
    std::fprintf(file, "\nmtllib %s\n\n", materialLibrary);
    _omWriteMTL(filename.c_str(), materialLibrary);
  }

  std::fprintf(file, "\n# %u vertices\n", vertexCount);
  for (std::uint64_t i = 1; i <= vertexCount; ++i)
    std::fprintf(file, "v %f %f %f\n", vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]);

  if (mode & OBJ_MODE_VERTEX_NORMALS) {
    std::fprintf(file, "\n# %u normals\n", normalCount);
    for (std::uint64_t i = 1; i <= normalCount; ++i)
      std::fprintf(file, "vn %f %f %f\n", normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]);
  } else if (mode & OBJ_MODE_FACET_NORMALS) {
    // Facet normals become the "vn" rows, so the fn indices in the faces refer to them.
    std::fprintf(file, "\n# %u normals\n", facetNormalCount);
    for (std::uint64_t i = 1; i <= facetNormalCount; ++i)
      std::fprintf(file, "vn %f %f %f\n", facetNormals[3 * i], facetNormals[3 * i + 1],
                   facetNormals[3 * i + 2]);
  }

  if (mode & OBJ_MODE_TEXCOORDS) {
    std::fprintf(file, "\n# %u texcoords\n", texcoordCount);
    for (std::uint64_t i = 1; i <= texcoordCount; ++i)
      std::fprintf(file, "vt %f %f\n", texcoords[2 * i], texcoords[2 * i + 1]);
  }

  std::fprintf(file, "\n# %u groups\n", groupCount);
  std::fprintf(file, "# %u faces (triangles)\n", triangleCount);
  std::fprintf(file, "\n");

  const bool vertexNormals = mode & OBJ_MODE_VERTEX_NORMALS;
  const bool facetNormalsOut = mode & OBJ_MODE_FACET_NORMALS;
  const bool texcoordsOut = mode & OBJ_MODE_TEXCOORDS;
  for (const ObjGroup* group = groups; group != nullptr; group = group->next) {
    std::fprintf(file, "g %s\n", group->name);
    if (mode & OBJ_MODE_MATERIAL) {
      // An out-of-range material index falls back to the default, index 0.
      const std::uint32_t material = group->material < materialCount ? group->material : 0;
      std::fprintf(file, "usemtl %s\n", materials[material].name);
    }
    for (std::uint32_t j = 0; j < group->triangleCount; ++j) {
      const ObjTriangle& t = triangles[group->triangleIndices[j]];
      const std::uint32_t* v = t.vertexIndex;
      const std::uint32_t* vt = t.texcoordIndex;
      const std::uint32_t fn = t.facetNormalIndex;
      // The branch order fixes which index forms are written, with smooth normals preferred over
      // flat ones.
      if (vertexNormals && texcoordsOut) {
        const std::uint32_t* vn = t.normalIndex;
        std::fprintf(file, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", v[0], vt[0], vn[0], v[1], vt[1], vn[1],
                     v[2], vt[2], vn[2]);
      } else if (facetNormalsOut && texcoordsOut) {
        std::fprintf(file, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", v[0], vt[0], fn, v[1], vt[1], fn, v[2],
                     vt[2], fn);
      } else if (texcoordsOut) {
        std::fprintf(file, "f %u/%u %u/%u %u/%u\n", v[0], vt[0], v[1], vt[1], v[2], vt[2]);
      } else if (vertexNormals) {
        const std::uint32_t* vn = t.normalIndex;
        std::fprintf(file, "f %u//%u %u//%u %u//%u\n", v[0], vn[0], v[1], vn[1], v[2], vn[2]);
      } else if (facetNormalsOut) {
        std::fprintf(file, "f %u//%u %u//%u %u//%u\n", v[0], fn, v[1], fn, v[2], fn);
      } else {
        std::fprintf(file, "f %u %u %u\n", v[0], v[1], v[2]);
      }
    }
    std::fprintf(file, "\n");
  }
  std::fclose(file);
}

void ObjModel::_omWriteMTL(const char* modelPath, const char* libraryName) {
  char* directory = _omDirectoryOf(modelPath);
  const std::string filename = std::string(directory) + libraryName;
  delete[] directory;
  FILE* file = std::fopen(filename.c_str(), "w");
  if (file == nullptr)
    failWith("_omWriteMTL() failed: can't open file \"%s\".\n", filename.c_str());

  std::fprintf(file,
               "#  \n"
               "#  Material library\n"
               "#  \n"
               "#  Written by the OBJ model library: ambient, diffuse and\n"
               "#  specular colours and shininess (0 to 128) per material.\n"
               "#  The first material is the default one.\n"
               "#  \n"
               "\n");
  for (std::uint32_t i = 0; i < materialCount; ++i) {
    const ObjMaterial& m = materials[i];
    std::fprintf(file, "newmtl %s\n", m.name);
    std::fprintf(file, "Ka %f %f %f\n", m.ambient[0], m.ambient[1], m.ambient[2]);
    std::fprintf(file, "Kd %f %f %f\n", m.diffuse[0], m.diffuse[1], m.diffuse[2]);
    std::fprintf(file, "Ks %f %f %f\n", m.specular[0], m.specular[1], m.specular[2]);
    // Shininess is written as stored, on the 0 to 128 scale the reader produced.
    std::fprintf(file, "Ns %f\n", m.shininess);
    std::fprintf(file, "\n");
  }
  std::fclose(file);
}

// ---------------------------------------------------------------- utilities

float omAbsValue(float f) { return f < 0 ? -f : f; }

float omMaxValue(float a, float b) { return a > b ? a : b; }

bool omNearlyEqual(const float* u, const float* v, float epsilon) {
  // The comparison is strict and per axis: a difference exactly equal to epsilon counts as
  // different.
  return omAbsValue(u[0] - v[0]) < epsilon && omAbsValue(u[1] - v[1]) < epsilon &&
         omAbsValue(u[2] - v[2]) < epsilon;
}

// Overwrites the first component of each input vector with its new 1-based index as a float, and
// returns a new[] array of the kept vectors that the caller owns. *count becomes the number kept.
float* omUniqueVectors(float* vectors, unsigned* count, float epsilon) {
  float* copies = newVectorArray(*count, 3);
  unsigned kept = 0;
  const std::vector<std::uint32_t> newIndex =
      uniqueVectorIndices(vectors, *count, epsilon, copies, &kept);
  for (unsigned i = 1; i <= *count; ++i)
    vectors[3 * std::uint64_t(i)] = static_cast<float>(newIndex[i]);
  *count = kept;
  return copies;
}

void ObjModel::omWeld(float epsilon) {
  // The new indices are kept as integers, exact for any vertex count.
  float* copies = newVectorArray(vertexCount, 3);
  unsigned kept = 0;
  const std::vector<std::uint32_t> newIndex =
      uniqueVectorIndices(vertices, vertexCount, epsilon, copies, &kept);
  std::printf("omWeld(): %u redundant vertices.\n", vertexCount - kept);

  for (std::uint32_t i = 0; i < triangleCount; ++i)
    for (int k = 0; k < 3; ++k) triangles[i].vertexIndex[k] = newIndex[triangles[i].vertexIndex[k]];

  delete[] vertices;
  vertices = newVectorArray(kept, 3);
  std::memcpy(&vertices[3], &copies[3], 3 * std::uint64_t(kept) * sizeof(float));
  vertexCount = kept;
  delete[] copies;
}

namespace {

// Per-axis extremes over vertices 1..count; zero when there are none.
void vertexExtremes(const float* vertices, std::uint32_t count, float* minimum, float* maximum) {
  // vertices[3 + a] is vertex 1, so the scan continues from vertex 2.
  for (int a = 0; a < 3; ++a) minimum[a] = maximum[a] = count == 0 ? 0.0f : vertices[3 + a];
  for (std::uint64_t i = 2; i <= count; ++i)
    for (int a = 0; a < 3; ++a) {
      const float value = vertices[3 * i + a];
      if (value > maximum[a]) maximum[a] = value;
      if (value < minimum[a]) minimum[a] = value;
    }
}

}  // namespace

void ObjModel::omComputeDimensions(float* dimensions) {
  assert(dimensions != nullptr);
  float minimum[3], maximum[3];
  vertexExtremes(vertices, vertexCount, minimum, maximum);
  for (int a = 0; a < 3; ++a) dimensions[a] = maximum[a] - minimum[a];
}

float ObjModel::omCenterAndScale() {
  float minimum[3], maximum[3];
  vertexExtremes(vertices, vertexCount, minimum, maximum);
  float centre[3], extent[3];
  for (int a = 0; a < 3; ++a) {
    extent[a] = maximum[a] - minimum[a];
    const float sum = maximum[a] + minimum[a];
    centre[a] = static_cast<float>(sum / 2.0);
  }
  const float largest = omMaxValue(omMaxValue(extent[0], extent[1]), extent[2]);
  // A model without extent (one point, or none) is only moved.
  const float scale = largest > 0.0f ? static_cast<float>(2.0 / largest) : 1.0f;
  for (std::uint64_t i = 1; i <= vertexCount; ++i) {
    float* v = &vertices[3 * i];
    for (int a = 0; a < 3; ++a) v[a] -= centre[a];
    for (int a = 0; a < 3; ++a) v[a] *= scale;
  }
  return scale;
}

void ObjModel::omFlipWinding() {
  for (std::uint32_t i = 0; i < triangleCount; ++i) {
    ObjTriangle& t = triangles[i];
    // Swapping corners 0 and 2 reverses the winding. Normal and texture coordinate indices are
    // swapped too, so they stay with their vertices, and the normals are negated to match.
    std::swap(t.vertexIndex[0], t.vertexIndex[2]);
    if (normalCount != 0) std::swap(t.normalIndex[0], t.normalIndex[2]);
    if (texcoordCount != 0) std::swap(t.texcoordIndex[0], t.texcoordIndex[2]);
  }
  for (std::uint64_t i = 3; i < 3 * (std::uint64_t(facetNormalCount) + 1); ++i)
    facetNormals[i] = -facetNormals[i];
  for (std::uint64_t i = 3; i < 3 * (std::uint64_t(normalCount) + 1); ++i) normals[i] = -normals[i];
}

void ObjModel::omPlanarTexCoords() {
  delete[] texcoords;
  texcoordCount = vertexCount;
  // One texture coordinate per vertex, projected onto the x–z plane.
  texcoords = vertexCount != 0 ? newVectorArray(vertexCount, 2) : nullptr;

  float dimensions[3];
  omComputeDimensions(dimensions);
  const float largest =
      omAbsValue(omMaxValue(omMaxValue(dimensions[0], dimensions[1]), dimensions[2]));
  const float scale = largest > 0.0f ? static_cast<float>(2.0 / largest) : 1.0f;
  for (std::uint64_t i = 1; i <= vertexCount; ++i) {
    const float x = vertices[3 * i] * scale;
    const float z = vertices[3 * i + 2] * scale;
    // For a model centred on the origin, as omCenterAndScale leaves it, x * scale lies in -1 to 1,
    // so the coordinate lies in 0 to 1.
    texcoords[2 * i] = static_cast<float>((x + 1.0) / 2.0);
    texcoords[2 * i + 1] = static_cast<float>((z + 1.0) / 2.0);
  }
  for (const ObjGroup* group = groups; group != nullptr; group = group->next)
    for (std::uint32_t j = 0; j < group->triangleCount; ++j) {
      ObjTriangle& t = triangles[group->triangleIndices[j]];
      // With one texture coordinate per vertex, each corner reuses its vertex index.
      for (int k = 0; k < 3; ++k) t.texcoordIndex[k] = t.vertexIndex[k];
    }
}

void ObjModel::omSphereTexCoords() {
  delete[] texcoords;
  // One texture coordinate per normal, derived from the normal's direction.
  texcoordCount = normalCount;
  texcoords = normalCount != 0 ? newVectorArray(normalCount, 2) : nullptr;
  for (std::uint64_t i = 1; i <= normalCount; ++i) {
    const float x = normals[3 * i], y = normals[3 * i + 1], z = normals[3 * i + 2];
    const float r = std::sqrt(z * z + y * y);
    const float rho = std::sqrt(r * r + x * x);
    float theta = 0.0f, phi = 0.0f;
    // r is zero only for a normal along the x axis or a zero normal, in which case both angles
    // stay 0.
    if (r != 0.0f) {
      // phi is the angle from +x, in 0 to π. theta is asin(y / r) shifted by about π/2, also in 0
      // to π. Dividing both by π maps them onto 0 to 1, and the constants used for exact zeros
      // stand in for π/2.
      phi = x == 0.0f ? 1.5707964f : std::acos(x / rho);
      theta = y == 0.0f ? 1.5707961f : static_cast<float>(std::asin(y / r) + 1.570796325);
    }
    texcoords[2 * i] = static_cast<float>(theta / 3.14159265);
    texcoords[2 * i + 1] = static_cast<float>(phi / 3.14159265);
  }
  for (const ObjGroup* group = groups; group != nullptr; group = group->next)
    for (std::uint32_t j = 0; j < group->triangleCount; ++j) {
      ObjTriangle& t = triangles[group->triangleIndices[j]];
      // Each corner takes its normal's index, matching one texture coordinate per normal.
      for (int k = 0; k < 3; ++k) t.texcoordIndex[k] = t.normalIndex[k];
    }
}

// ---------------------------------------------------------------- drawing

void ObjModel::omRender(unsigned mode) {
  using namespace Platform;
  // Unknown bits are cleared, and the same conflicts as in omWriteOBJ are resolved, with material
  // winning over colour.
  mode &= OBJ_MODE_FACET_NORMALS | OBJ_MODE_VERTEX_NORMALS | OBJ_MODE_TEXCOORDS | OBJ_MODE_COLOR |
          OBJ_MODE_MATERIAL;
  if (facetNormals == nullptr) mode &= ~OBJ_MODE_FACET_NORMALS;
  if (normals == nullptr) mode &= ~OBJ_MODE_VERTEX_NORMALS;
  if (texcoords == nullptr) mode &= ~OBJ_MODE_TEXCOORDS;
  if ((mode & OBJ_MODE_FACET_NORMALS) && (mode & OBJ_MODE_VERTEX_NORMALS))
    mode &= ~OBJ_MODE_FACET_NORMALS;
  if (materials == nullptr) mode &= ~(OBJ_MODE_COLOR | OBJ_MODE_MATERIAL);
  if ((mode & OBJ_MODE_COLOR) && (mode & OBJ_MODE_MATERIAL)) mode &= ~OBJ_MODE_COLOR;

  // Colour mode lets glColor drive the material. Material mode turns that off so the glMaterial
  // values apply.
  if (mode & OBJ_MODE_COLOR) glEnable(GL_COLOR_MATERIAL);
  if (mode & OBJ_MODE_MATERIAL) glDisable(GL_COLOR_MATERIAL);

  // The offset is applied inside a pushed matrix, so the caller's matrix is restored afterwards.
  glPushMatrix();
  glTranslatef(drawOffset[0], drawOffset[1], drawOffset[2]);
  glBegin(GL_TRIANGLES);
  for (const ObjGroup* group = groups; group != nullptr; group = group->next) {
    if (mode & (OBJ_MODE_MATERIAL | OBJ_MODE_COLOR)) {
      const ObjMaterial& m = materials[group->material < materialCount ? group->material : 0];
      if (mode & OBJ_MODE_MATERIAL) {
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m.ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m.diffuse);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.specular);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.shininess);
      }
      if (mode & OBJ_MODE_COLOR) glColor3fv(m.diffuse);
    }
    for (std::uint32_t j = 0; j < group->triangleCount; ++j) {
      const ObjTriangle& t = triangles[group->triangleIndices[j]];
      // A flat normal is set once per triangle and applies to all three of its vertices.
      if (mode & OBJ_MODE_FACET_NORMALS)
        glNormal3fv(&facetNormals[3 * std::uint64_t(t.facetNormalIndex)]);
      for (int k = 0; k < 3; ++k) {
        if (mode & OBJ_MODE_VERTEX_NORMALS)
          glNormal3fv(&normals[3 * std::uint64_t(t.normalIndex[k])]);
        if (mode & OBJ_MODE_TEXCOORDS)
          glTexCoord2fv(&texcoords[2 * std::uint64_t(t.texcoordIndex[k])]);
        glVertex3fv(&vertices[3 * std::uint64_t(t.vertexIndex[k])]);
      }
    }
  }
  glEnd();
  glPopMatrix();
}

unsigned ObjModel::omBuildDisplayList(unsigned mode) {
  using namespace Platform;
  const unsigned list = glGenLists(1);
  // Zero is returned when no list name is available, and nothing is recorded.
  if (list == 0) {
    std::fprintf(stderr, "omBuildDisplayList() failed: no display list name available.\n");
    return 0;
  }
  // GL_COMPILE records the calls without drawing them, so the list captures omRender's output for
  // the given mode.
  glNewList(list, GL_COMPILE);
  omRender(mode);
  glEndList();
  return list;
}
