/*
 * Reads and writes PLY files, which hold a header of elements with typed properties followed by
 * their instances in ASCII or in binary of either byte order. A PlyFileRecord holds the stream,
 * the element records and the comment and obj_info lines. Each element keeps a per-property stored
 * flag: with the flag set, the value lives in the caller's record at its offset; with it clear, it
 * lives in a separately allocated block whose pointer sits at other_block_offset in that record.
 * Every value passes through an int, unsigned and double triple, filled by get_stored_item,
 * get_ascii_item or get_binary_item and consumed by store_item or the item writers. Writing goes
 * open, describe, ply_header_complete, then ply_elements_setup before ply_write_element, then
 * ply_close_file; reading goes header, selection, then ply_get_element. Many failures print to
 * stderr and end the process.
 */
#include "plyfile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Names indexed by type code: codes 1 to 8 carry the classic names and 9 to 16 the sized aliases.
// ply_type_code searches from index 1, so "invalid" at index 0 never matches a header word.
const char* const ply_type_names[PLY_TYPE_COUNT] = {
    "invalid", "char",  "short", "int",    "uchar", "ushort", "uint",    "float",  "double",
    "int8",    "uint8", "int16", "uint16", "int32", "uint32", "float32", "float64"};

// Byte width of each type code, both in a file and in a record. ply_check_type_sizes requires
// codes 1 to 8 to match the host types, so a memcpy of this width fills the host type exactly.
const int ply_type_bytes[PLY_TYPE_COUNT] = {0, 1, 2, 4, 1, 2, 4, 4, 8, 1, 1, 2, 2, 4, 4, 4, 8};

// Stays -1 until ply_detect_native_format sets PLY_BINARY_LE or PLY_BINARY_BE; binary reads and
// writes reverse the bytes of an item whenever the file kind differs from this value.
int ply_native_kind = -1;
// Set to 1 once the type sizes have passed; together with the native kind this lets
// ensureHostChecked run each check only once.
int ply_types_checked = 0;

// Passes the call site, so an allocation failure message names the line and file where it
// happened.
#define PLY_ALLOC(size) ply_checked_alloc((size), __LINE__, __FILE__)

namespace {

// Refuses code 0 (PLY_INVALID) and anything at or above PLY_TYPE_COUNT, so the tables may be
// indexed once this check passes.
bool isValidType(int type) { return type >= 1 && type < PLY_TYPE_COUNT; }

// The code among 1 to 8 that a sized name (9 to 16) behaves as.
int baseType(int type) {
  // For example code 11 (int16) maps to 2 (short), 14 (uint32) maps to 6 (uint) and 15 (float32)
  // maps to 7 (float); codes 1 to 8 map to themselves.
  static const int partners[PLY_TYPE_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 4, 2, 5, 3, 6, 7, 8};
  return partners[type];
}

bool isSignedType(int type) {
  const int base = baseType(type);
  // Signedness is decided on the base code, so the aliases inherit it. Float and double count as
  // neither signed nor unsigned, which sends them to the double branches elsewhere.
  return base == PLY_CHAR || base == PLY_SHORT || base == PLY_INT;
}

bool isUnsignedType(int type) {
  const int base = baseType(type);
  return base == PLY_UCHAR || base == PLY_USHORT || base == PLY_UINT;
}

// Shared by the type-checking entry points: reports the function name and the bad code, then exits
// with -1.
[[noreturn]] void failWithType(const char* function, int type) {
  fprintf(stderr, "%s: bad type = %d\n", function, type);
  exit(-1);
}

// Float-to-integer conversions saturate (NaN gives 0) instead of overflowing.
int truncateToInt(double value) {
  // NaN gives 0, values at or beyond the int range clamp to its ends, and the rest truncate toward
  // zero, e.g. -3.7 gives -3 and 3e10 gives INT_MAX.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT_MAX;
  if (value <= -2147483648.0) return INT_MIN;
  return static_cast<int>(value);
}

unsigned truncateToUnsignedLow(double value) {
  if (std::isnan(value)) return 0;
  std::int64_t wide;
  if (value >= 9223372036854775807.0)
    wide = INT64_MAX;
  else if (value <= -9223372036854775808.0)
    wide = INT64_MIN;
  else
    wide = static_cast<std::int64_t>(value);
  return static_cast<unsigned>(static_cast<std::uint64_t>(wide));
}

// NaN fails the comparison and passes to the cast unchanged; finite values within float range
// convert with ordinary rounding.
float narrowToFloat(double value) {
  // Beyond the largest float plus half a step, rounding gives infinity.
  if (std::fabs(value) >= 0x1.ffffffp127) return value > 0 ? HUGE_VALF : -HUGE_VALF;
  return static_cast<float>(value);
}

// Saturates a 64-bit parse to the int range, so for example the word "5000000000" gives INT_MAX.
int clampToInt(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The copy comes from PLY_ALLOC and is released with free by the release helpers; copying length +
// 1 bytes brings the terminator along.
char* copyString(const char* text) {
  const size_t length = strlen(text);
  char* copy = static_cast<char*>(PLY_ALLOC(static_cast<long long>(length) + 1));
  memcpy(copy, text, length + 1);
  return copy;
}

// Grows an array of pointers or records by reallocation.
template <class T>
void growArray(T*& array, int oldCount, int newCount) {
  // The byte count is computed in 64 bits. A zero count asks for 1 byte, so realloc is never
  // handed a size of 0.
  const long long bytes = static_cast<long long>(newCount) * static_cast<long long>(sizeof(T));
  void* grown = realloc(array, bytes > 0 ? static_cast<size_t>(bytes) : 1);
  if (grown == nullptr) {
    fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
    exit(-1);
  }
  array = static_cast<T*>(grown);
  // New slots are value-initialised, so release loops and writers see null pointers or zeroed
  // records in them.
  for (int k = oldCount; k < newCount; ++k) array[k] = T();
}

// Grows by exactly one slot per line. The count is raised only after the copy has been stored.
void appendLine(int& count, char**& lines, const char* text) {
  growArray(lines, count, count + 1);
  lines[count++] = copyString(text);
}

// The name is const in the record but was allocated by copyString in ply_clone_property, so it is
// freed here along with the record.
void releaseProperty(PlyPropertyRecord* property) {
  if (property == nullptr) return;
  free(const_cast<char*>(property->name));
  free(property);
}

// Accepts null, and frees the properties and stored flags that appendProperty grew in step, then
// the name and the record.
void releaseElement(PlyElementRecord* element) {
  if (element == nullptr) return;
  for (int k = 0; k < element->property_count; ++k) releaseProperty(element->properties[k]);
  free(element->properties);
  free(element->stored_flags);
  free(element->name);
  free(element);
}

// Other-properties records and kept-element lists handed to callers: they
// must outlive the file they were read from, so they stay here, reachable,
// until the process ends.
struct KeptRecords {
  // Every record handed out by ply_get_other_properties.
  std::vector<PlyOtherPropertiesRecord*> otherProperties;
  // Every list created by ply_get_other_element, at most one per file record.
  std::vector<PlyOtherElementList*> elementLists;
};

KeptRecords& keptRecords() {
  // Created on first use, so callers at any point of the program, including from other static
  // objects, find it ready.
  static KeptRecords* records = new KeptRecords();  // never destroyed
  return *records;
}

// Everything the record owns except the stream. Kept elements and other
// properties are not the record's.
void releaseFileRecord(PlyFileRecord* file) {
  for (int k = 0; k < file->element_count; ++k) releaseElement(file->elements[k]);
  free(file->elements);
  for (int k = 0; k < file->comment_count; ++k) free(file->comment_lines[k]);
  free(file->comment_lines);
  for (int k = 0; k < file->obj_info_count; ++k) free(file->obj_info_lines[k]);
  free(file->obj_info_lines);
  free(file->file_name);
  free(file);
}

PlyFileRecord* newFileRecord(FILE* stream) {
  // Zeroed, so every count starts at 0, every array pointer and current_element at null, and
  // file_kind at 0 until the caller sets it.
  PlyFileRecord* file = static_cast<PlyFileRecord*>(PLY_ALLOC(sizeof(PlyFileRecord)));
  memset(file, 0, sizeof(PlyFileRecord));
  file->stream = stream;
  file->format_version = 1.0f;
  return file;
}

PlyElementRecord* newElement(const char* name, int instanceCount) {
  // An other_block_offset of -1 tells readElement that instances of this element get no block.
  PlyElementRecord* element = static_cast<PlyElementRecord*>(PLY_ALLOC(sizeof(PlyElementRecord)));
  memset(element, 0, sizeof(PlyElementRecord));
  element->name = copyString(name);
  element->instance_count = instanceCount;
  element->other_block_offset = -1;
  return element;
}

// Both parallel arrays grow before the count is raised, so properties[k] and stored_flags[k] stay
// in step. The property is cloned, so a source whose name points into a temporary buffer, such as
// header words, may be reused afterwards.
void appendProperty(PlyElementRecord* element, const PlyPropertyRecord* source, char storedFlag) {
  const int count = element->property_count;
  growArray(element->properties, count, count + 1);
  growArray(element->stored_flags, count, count + 1);
  PlyPropertyRecord* copy = static_cast<PlyPropertyRecord*>(PLY_ALLOC(sizeof(PlyPropertyRecord)));
  ply_clone_property(copy, source);
  element->properties[count] = copy;
  element->stored_flags[count] = storedFlag;
  element->property_count = count + 1;
}

void ensureHostChecked() {
  // Each check runs at most once per process, and ply_start_write and readHeader call this before
  // making any file record.
  if (ply_native_kind == -1) ply_detect_native_format();
  if (ply_types_checked == 0) ply_check_type_sizes();
}

// The name with ".ply" appended unless it already ends in it.
std::string plyFileName(const char* name) {
  // For example "mesh" gives "mesh.ply" and "mesh.ply" stays as is, while "a.PLY" becomes
  // "a.PLY.ply" because the comparison is case-sensitive.
  std::string working = name;
  if (working.size() < 4 || working.compare(working.size() - 4, 4, ".ply") != 0) working += ".ply";
  return working;
}

// Copies the pointer out through memcpy, so the offset inside the record needs no pointer
// alignment; storePointerAt below writes the same way.
char* pointerAt(const char* record, int offset) {
  char* pointer;
  memcpy(&pointer, record + offset, sizeof(pointer));
  return pointer;
}

void storePointerAt(char* record, int offset, void* pointer) {
  memcpy(record + offset, &pointer, sizeof(pointer));
}

}  // namespace

// ---------------------------------------------------------------- platform

void ply_detect_native_format() {
  // Stores the int 1 and looks at which end of its bytes holds the 1: the lowest address means
  // little endian, the highest means big endian.
  const int one = 1;
  unsigned char bytes[sizeof(int)];
  memcpy(bytes, &one, sizeof(int));
  if (bytes[0] == 1) {
    ply_native_kind = PLY_BINARY_LE;
  } else if (bytes[sizeof(int) - 1] == 1) {
    ply_native_kind = PLY_BINARY_BE;
  } else {
    fprintf(stderr, "ply: Couldn't determine machine endianness.\n");
    fprintf(stderr, "ply: Exiting...\n");
    exit(1);
  }
}

void ply_check_type_sizes() {
  // Host sizes in type-code order, 1 to 8; slot 0 is never read because the loop starts at 1.
  const int hostSizes[9] = {0,
                            static_cast<int>(sizeof(signed char)),
                            static_cast<int>(sizeof(short)),
                            static_cast<int>(sizeof(int)),
                            static_cast<int>(sizeof(unsigned char)),
                            static_cast<int>(sizeof(unsigned short)),
                            static_cast<int>(sizeof(unsigned int)),
                            static_cast<int>(sizeof(float)),
                            static_cast<int>(sizeof(double))};
  // Codes 9 to 16 need no check: their table widths equal those of their base codes, which is what
  // store_item and get_stored_item copy.
  for (int type = 1; type <= PLY_DOUBLE; ++type) {
    if (ply_type_bytes[type] != hostSizes[type]) {
      fprintf(stderr, "ply: Type sizes do not match built-in types\n");
      fprintf(stderr, "ply: Exiting...\n");
      exit(1);
    }
  }
  ply_types_checked = 1;
}

// ---------------------------------------------------------------- records

int ply_names_equal(const char* first, const char* second) {
  // Exact, case-sensitive comparison, returned as 1 or 0.
  return strcmp(first, second) == 0 ? 1 : 0;
}

// Linear search that returns the first element of that name, or null; most callers turn null into
// an error message.
PlyElementRecord* ply_element_named(PlyFileRecord* file, const char* name) {
  for (int k = 0; k < file->element_count; ++k)
    if (ply_names_equal(file->elements[k]->name, name)) return file->elements[k];
  return nullptr;
}

// Copies every field, then gives the destination a fresh name, so the destination owns its name
// and is released with releaseProperty.
void ply_clone_property(PlyPropertyRecord* destination, const PlyPropertyRecord* source) {
  *destination = *source;
  destination->name = copyString(source->name);
}

void* ply_checked_alloc(long long size, int line, const char* sourceFile) {
  // A negative size gives null and so the failure exit; a zero size asks for 1 byte so a usable
  // pointer still comes back.
  void* block = size >= 0 ? malloc(size > 0 ? static_cast<size_t>(size) : 1) : nullptr;
  if (block == nullptr) {
    fprintf(stderr, "Memory allocation bombed on line %d in %s\n", line, sourceFile);
    exit(-1);  // every caller uses the block
  }
  return block;
}

// ---------------------------------------------------------------- items

void ply_reverse_bytes(void* item, int size) {
  // Reverses in place, e.g. bytes 01 02 03 04 become 04 03 02 01; a size of 0 or 1 leaves the item
  // unchanged.
  unsigned char* bytes = static_cast<unsigned char*>(item);
  for (int i = 0; i < size / 2; ++i) {
    const unsigned char swap = bytes[i];
    bytes[i] = bytes[size - 1 - i];
    bytes[size - 1 - i] = swap;
  }
}

// The switch fills only the output that matches the base type, reading exactly that type's width;
// the block after it derives the other two outputs from that one.
void get_stored_item(const void* item, int type, int* intValue, unsigned* unsignedValue,
                     double* doubleValue) {
  if (!isValidType(type)) failWithType("get_stored_item", type);
  switch (baseType(type)) {
    case PLY_CHAR: {
      signed char value;
      memcpy(&value, item, 1);
      *intValue = value;
      break;
    }
    case PLY_SHORT: {
      short value;
      memcpy(&value, item, 2);
      *intValue = value;
      break;
    }
    case PLY_INT:
      memcpy(intValue, item, 4);
      break;
    case PLY_UCHAR: {
      unsigned char value;
      memcpy(&value, item, 1);
      *unsignedValue = value;
      break;
    }
    case PLY_USHORT: {
      unsigned short value;
      memcpy(&value, item, 2);
      *unsignedValue = value;
      break;
    }
    case PLY_UINT:
      memcpy(unsignedValue, item, 4);
      break;
    case PLY_FLOAT: {
      float value;
      memcpy(&value, item, 4);
      *doubleValue = value;
      break;
    }
    case PLY_DOUBLE:
      memcpy(doubleValue, item, 8);
      break;
  }
  // Signed values widen to double and reinterpret as unsigned (-1 gives 4294967295); unsigned
  // values reinterpret as int (4294967295 gives -1); floats saturate into int and wrap into
  // unsigned through the helpers above.
  if (isSignedType(type)) {
    *unsignedValue = static_cast<unsigned>(*intValue);
    *doubleValue = *intValue;
  } else if (isUnsignedType(type)) {
    *intValue = static_cast<int>(*unsignedValue);
    *doubleValue = *unsignedValue;
  } else {
    *intValue = truncateToInt(*doubleValue);
    *unsignedValue = truncateToUnsignedLow(*doubleValue);
  }
}

double get_item_value(const void* item, int type) {
  // Only the double is wanted; the int and unsigned outputs are derived and then dropped.
  if (!isValidType(type)) failWithType("get_item_value", type);
  int intValue = 0;
  unsigned unsignedValue = 0;
  double doubleValue = 0;
  get_stored_item(item, type, &intValue, &unsignedValue, &doubleValue);
  return doubleValue;
}

double old_write_ascii_item(FILE* stream, const void* item, int type) {
  if (!isValidType(type)) failWithType("old_write_ascii_item", type);
  int intValue = 0;
  unsigned unsignedValue = 0;
  double doubleValue = 0;
  get_stored_item(item, type, &intValue, &unsignedValue, &doubleValue);
  // The format depends on the base type: uint prints with %u, float and double with %g, and every
  // other integer type with %d from the int output; the double value is returned either way.
  const int base = baseType(type);
  if (base == PLY_UINT)
    fprintf(stream, "%u ", unsignedValue);
  else if (base == PLY_FLOAT || base == PLY_DOUBLE)
    fprintf(stream, "%g ", doubleValue);
  else
    fprintf(stream, "%d ", intValue);
  return doubleValue;
}

namespace {

// The item writers without the exit: false when the stream refused the item.
bool writeAsciiValue(FILE* stream, int intValue, unsigned unsignedValue, double doubleValue,
                     int type) {
  // Signed types print with %d, unsigned with %u and float or double with %g, each followed by a
  // space; a count of zero or less from fprintf means the stream refused the item.
  if (!isValidType(type)) failWithType("write_ascii_item", type);
  int printed;
  if (isSignedType(type))
    printed = fprintf(stream, "%d ", intValue);
  else if (isUnsignedType(type))
    printed = fprintf(stream, "%u ", unsignedValue);
  else
    printed = fprintf(stream, "%g ", doubleValue);
  return printed > 0;
}

bool writeBinaryValue(FILE* stream, int fileKind, int intValue, unsigned unsignedValue,
                      double doubleValue, int type) {
  if (!isValidType(type)) failWithType("write_binary_item", type);
  // Eight bytes fit the widest type. store_item writes host byte order, and the bytes are reversed
  // when the file's order differs from the host's.
  unsigned char bytes[8];
  const int size = ply_type_bytes[type];
  store_item(bytes, type, intValue, unsignedValue, doubleValue);
  if (fileKind != ply_native_kind && size > 1) ply_reverse_bytes(bytes, size);
  // A short write counts as a failure just like an error.
  return fwrite(bytes, 1, size, stream) == static_cast<size_t>(size);
}

}  // namespace

void write_ascii_item(FILE* stream, int intValue, unsigned unsignedValue, double doubleValue,
                      int type) {
  // Ends the process with 1 on a failed write, whereas ply_write_element records the failure and
  // goes on.
  if (!writeAsciiValue(stream, intValue, unsignedValue, doubleValue, type)) {
    fprintf(stderr, "PLY ERROR: fprintf() failed -- aborting.\n");
    exit(1);
  }
}

void write_binary_item(FILE* stream, int fileKind, int intValue, unsigned unsignedValue,
                       double doubleValue, int type) {
  if (!writeBinaryValue(stream, fileKind, intValue, unsignedValue, doubleValue, type)) {
    fprintf(stderr, "PLY ERROR: fwrite() failed -- aborting.\n");
    exit(1);
  }
}

// Prints the header name of a type code, an alias as its own name, e.g. "float32"; an invalid code
// ends the process, so no header gets an unknown type.
void write_scalar_type(FILE* stream, int type) {
  if (!isValidType(type)) {
    fprintf(stderr, "write_scalar_type: bad data code = %d\n", type);
    exit(-1);
  }
  fprintf(stream, "%s", ply_type_names[type]);
}

// ---------------------------------------------------------------- writing

PlyFileRecord* ply_open_write_file(const char* name, int elementCount,
                                   const char* const* elementNames, int fileKind, float* version) {
  // Returns null without opening anything when there is no name or the file cannot be created;
  // otherwise the record owns a copy of the final name, used in the close-time error message.
  if (name == nullptr) return nullptr;
  const std::string working = plyFileName(name);
  FILE* stream = fopen(working.c_str(), "wb");
  if (stream == nullptr) return nullptr;
  // The stream is non-null here, so ply_start_write gives back a record.
  PlyFileRecord* file = ply_start_write(stream, elementCount, elementNames, fileKind);
  file->file_name = copyString(working.c_str());
  if (version != nullptr) *version = file->format_version;
  return file;
}

PlyFileRecord* ply_start_write(FILE* stream, int elementCount, const char* const* elementNames,
                               int fileKind) {
  if (stream == nullptr) return nullptr;
  ensureHostChecked();
  PlyFileRecord* file = newFileRecord(stream);
  // PLY_BINARY_NATIVE resolves to the host's byte order so the header names a concrete format; any
  // other kind is kept as given and ply_header_complete refuses unknown ones.
  file->file_kind = fileKind == PLY_BINARY_NATIVE ? ply_native_kind : fileKind;
  file->is_writing = 1;
  // Elements start with 0 instances and no properties, in the order given, which is their order in
  // the header.
  for (int k = 0; k < elementCount; ++k) {
    growArray(file->elements, k, k + 1);
    file->elements[k] = newElement(elementNames[k], 0);
    file->element_count = k + 1;
  }
  return file;
}

void ply_describe_element(PlyFileRecord* file, const char* elementName, int instanceCount,
                          int propertyCount, const PlyPropertyRecord* properties) {
  // Replaces the element's properties and count entirely, so a second call discards what the first
  // described.
  PlyElementRecord* element = ply_element_named(file, elementName);
  if (element == nullptr) {
    fprintf(stderr, "ply_describe_element: can't find element '%s'\n", elementName);
    exit(-1);
  }
  for (int k = 0; k < element->property_count; ++k) releaseProperty(element->properties[k]);
  free(element->properties);
  free(element->stored_flags);
  element->properties = nullptr;
  element->stored_flags = nullptr;
  element->property_count = 0;
  element->instance_count = instanceCount;
  // Every described property gets stored flag 1, so ply_write_element reads it from the caller's
  // record at its offsets.
  for (int k = 0; k < propertyCount; ++k) appendProperty(element, &properties[k], 1);
}

void ply_describe_property(PlyFileRecord* file, const char* elementName,
                           const PlyPropertyRecord* property) {
  // A missing element only draws a message here, while ply_describe_element and ply_element_count
  // end the process.
  PlyElementRecord* element = ply_element_named(file, elementName);
  if (element == nullptr) {
    fprintf(stderr, "ply_describe_property: can't find element '%s'\n", elementName);
    return;
  }
  appendProperty(element, property, 1);
}

void ply_element_count(PlyFileRecord* file, const char* elementName, int instanceCount) {
  PlyElementRecord* element = ply_element_named(file, elementName);
  if (element == nullptr) {
    fprintf(stderr, "ply_element_count: can't find element '%s'\n", elementName);
    exit(-1);
  }
  // Only the header line uses this count.
  element->instance_count = instanceCount;
}

void ply_add_comment_line(PlyFileRecord* file, const char* text) {
  // The text is copied, so callers may pass a temporary buffer.
  appendLine(file->comment_count, file->comment_lines, text);
}

void ply_add_obj_info_line(PlyFileRecord* file, const char* text) {
  appendLine(file->obj_info_count, file->obj_info_lines, text);
}

// Goes after all descriptions and before any element is written. Writes the lines in a fixed
// order: ply, format, comments, obj_info, then each element with its properties, then end_header.
void ply_header_complete(PlyFileRecord* file) {
  FILE* stream = file->stream;
  fprintf(stream, "ply\n");
  switch (file->file_kind) {
    case PLY_ASCII:
      fprintf(stream, "format ascii 1.0\n");
      break;
    case PLY_BINARY_BE:
      fprintf(stream, "format binary_big_endian 1.0\n");
      break;
    case PLY_BINARY_LE:
      fprintf(stream, "format binary_little_endian 1.0\n");
      break;
    default:
      fprintf(stderr, "ply_header_complete: bad file type = %d\n", file->file_kind);
      exit(-1);
  }
  for (int k = 0; k < file->comment_count; ++k)
    fprintf(stream, "comment %s\n", file->comment_lines[k]);
  for (int k = 0; k < file->obj_info_count; ++k)
    fprintf(stream, "obj_info %s\n", file->obj_info_lines[k]);
  for (int e = 0; e < file->element_count; ++e) {
    const PlyElementRecord* element = file->elements[e];
    fprintf(stream, "element %s %d\n", element->name, element->instance_count);
    for (int k = 0; k < element->property_count; ++k) {
      const PlyPropertyRecord* property = element->properties[k];
      // A list writes its count type before its item type, e.g. "property list uchar int
      // vertex_indices".
      if (property->list_flag) {
        fprintf(stream, "property list ");
        write_scalar_type(stream, property->count_type_in_file);
        fprintf(stream, " ");
        write_scalar_type(stream, property->type_in_file);
        fprintf(stream, " %s\n", property->name);
      } else {
        fprintf(stream, "property ");
        write_scalar_type(stream, property->type_in_file);
        fprintf(stream, " %s\n", property->name);
      }
    }
  }
  fprintf(stream, "end_header\n");
}

void ply_elements_setup(PlyFileRecord* file, const char* elementName) {
  PlyElementRecord* element = ply_element_named(file, elementName);
  if (element == nullptr) {
    fprintf(stderr, "ply_elements_setup: can't find element '%s'\n", elementName);
    exit(-1);
  }
  // Later ply_write_element calls write instances of this element until another element is set up.
  file->current_element = element;
}

// Reads each property of the current element from the caller's record, or from the block whose
// pointer sits at other_block_offset in that record when its stored flag is 0, and writes it in
// the file's format.
void ply_write_element(PlyFileRecord* file, const void* record) {
  const PlyElementRecord* element = file->current_element;
  if (element == nullptr) {
    fprintf(stderr, "ply_write_element: no element set up\n");
    exit(-1);
  }
  // After the first failed item every later item and element is skipped, and the errno of that
  // first failure is kept for ply_close_file.
  if (file->write_failed) return;  // reported when the file is closed
  FILE* stream = file->stream;
  const bool text = file->file_kind == PLY_ASCII;
  const char* callerRecord = static_cast<const char*>(record);
  const auto writeItem = [&](int intValue, unsigned unsignedValue, double doubleValue, int type) {
    if (file->write_failed) return;
    const bool written =
        text ? writeAsciiValue(stream, intValue, unsignedValue, doubleValue, type)
             : writeBinaryValue(stream, file->file_kind, intValue, unsignedValue, doubleValue, type);
    if (!written) {
      file->write_failed = 1;
      file->write_error = errno;
    }
  };
  for (int k = 0; k < element->property_count; ++k) {
    const PlyPropertyRecord* property = element->properties[k];
    // Stored flag 0 means the value lives in the block; for a kept element every flag is 0 and the
    // caller's record is only that block pointer.
    const char* base = element->stored_flags[k]
                           ? callerRecord
                           : pointerAt(callerRecord, element->other_block_offset);
    int intValue = 0;
    unsigned unsignedValue = 0;
    double doubleValue = 0;
    if (!property->list_flag) {
      get_stored_item(base + property->value_offset, property->type_in_memory, &intValue,
                      &unsignedValue, &doubleValue);
      writeItem(intValue, unsignedValue, doubleValue, property->type_in_file);
      continue;
    }
    // The count goes first, and its unsigned output decides how many items follow, e.g. a uchar
    // count of 3 writes 3 items.
    get_stored_item(base + property->count_field_offset, property->count_type_in_memory, &intValue,
                    &unsignedValue, &doubleValue);
    writeItem(intValue, unsignedValue, doubleValue, property->count_type_in_file);
    const unsigned itemCount = unsignedValue;
    if (itemCount == 0) continue;
    if (!isValidType(property->type_in_memory))
      failWithType("get_stored_item", property->type_in_memory);
    // The record holds a pointer at value_offset to an array of itemCount values, each as wide as
    // the memory type.
    const char* items = pointerAt(base, property->value_offset);
    const long long step = ply_type_bytes[property->type_in_memory];
    // The item address is computed in 64 bits because step is a long long.
    for (unsigned i = 0; i < itemCount; ++i) {
      get_stored_item(items + i * step, property->type_in_memory, &intValue, &unsignedValue,
                      &doubleValue);
      writeItem(intValue, unsignedValue, doubleValue, property->type_in_file);
    }
  }
  // An ASCII instance ends with a newline after the last value's trailing space; binary instances
  // have no separator.
  if (text) fprintf(stream, "\n");
}

// A null record counts as success. For a written file, failure is a recorded item failure, the
// stream's error flag or a failed fclose; the record is released either way, so the pointer must
// not be used afterwards. A record opened for reading always gives 1.
int ply_close_file(PlyFileRecord* file) {
  if (file == nullptr) return 1;
  bool failed = false;
  int error = 0;
  if (file->is_writing) {
    // A failed header print leaves only the stream's error flag.
    failed = file->write_failed || ferror(file->stream);
    error = file->write_failed ? file->write_error : errno;
  }
  // Cleared so that an fclose failure leaves its own error number in errno.
  errno = 0;
  if (fclose(file->stream) != 0 && file->is_writing && !failed) {
    failed = true;  // buffered data did not reach the file
    error = errno;
  }
  if (failed) {
    fprintf(stderr, "PLY ERROR: can't write %s: %s\n",
            file->file_name != nullptr ? file->file_name : "the PLY stream",
            error != 0 ? strerror(error) : "write failed");
  }
  releaseFileRecord(file);
  return failed ? 0 : 1;
}

void ply_file_info(PlyFileRecord* file, float* version, int* fileKind) {
  // A null record leaves both outputs untouched.
  if (file == nullptr) return;
  *version = file->format_version;
  *fileKind = file->file_kind;
}

// ---------------------------------------------------------------- reading

namespace {

// Process-wide: the words of the last line read and a copy of that line.
std::vector<char> lineWords;
// A whole copy taken before the words are split by NULs, so comment lines can be cut from it with
// their inner spacing. Both buffers are reused on every read, so words and line copy stay valid
// only until the next ply_read_line_words call.
std::vector<char> lineText;

void readCommentLikeLine(PlyFileRecord* file, const char* lineCopy, size_t keywordLength,
                         bool comment) {
  // Skips leading spaces, then the keyword of the given length, then spaces or tabs; the rest
  // becomes the stored line, so "comment  made by x" stores "made by x".
  const char* text = lineCopy;
  while (*text == ' ') ++text;  // the keyword may be indented
  text += keywordLength;
  while (*text == ' ' || *text == '\t') ++text;
  if (comment)
    ply_add_comment_line(file, text);
  else
    ply_add_obj_info_line(file, text);
}

// A header count: digits as atoi reads them, refused when negative, missing or
// beyond an int.
bool parseCount(const char* word, int& count) {
  // errno is reset so that ERANGE refers to this parse only. For example "12abc" gives 12, while
  // "-3", an empty word and "3000000000" are refused.
  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(word, &end, 10);
  if (end == word || errno == ERANGE || value < 0 || value > INT_MAX) return false;
  count = static_cast<int>(value);
  return true;
}

// Handles one header line; false when the header cannot be read.
bool addHeaderLine(PlyFileRecord* file, char** words, int wordCount, const char* lineCopy,
                   bool& done) {
  // Blank lines are skipped, and a line with an unknown keyword is accepted and ignored.
  if (wordCount == 0) return true;
  const char* keyword = words[0];
  if (ply_names_equal(keyword, "format")) {
    // The format line must have exactly three words; the version goes through strtod, so an
    // unparseable one becomes 0.
    if (wordCount != 3) return false;
    if (ply_names_equal(words[1], "ascii"))
      file->file_kind = PLY_ASCII;
    else if (ply_names_equal(words[1], "binary_big_endian"))
      file->file_kind = PLY_BINARY_BE;
    else if (ply_names_equal(words[1], "binary_little_endian"))
      file->file_kind = PLY_BINARY_LE;
    else
      return false;
    file->format_version = static_cast<float>(strtod(words[2], nullptr));
  } else if (ply_names_equal(keyword, "element")) {
    int instanceCount = 0;
    // The element name is words[1]; words after the count are ignored.
    if (wordCount < 3 || !parseCount(words[2], instanceCount)) return false;
    const int count = file->element_count;
    growArray(file->elements, count, count + 1);
    file->elements[count] = newElement(words[1], instanceCount);
    file->element_count = count + 1;
  } else if (ply_names_equal(keyword, "property")) {
    // A property line before any element, or with too few words, makes the header unreadable;
    // otherwise it belongs to the latest element.
    if (file->element_count == 0 || wordCount < 3) return false;
    PlyPropertyRecord property;
    memset(&property, 0, sizeof(property));
    if (ply_names_equal(words[1], "list")) {
      if (wordCount < 5) return false;
      property.count_type_in_file = ply_type_code(words[2]);
      property.type_in_file = ply_type_code(words[3]);
      // The name points into the shared line buffer until appendProperty copies it.
      property.name = words[4];
      property.list_flag = 1;
      if (property.count_type_in_file == PLY_INVALID) return false;
    } else {
      property.type_in_file = ply_type_code(words[1]);
      property.name = words[2];
    }
    // A type that is none of the sixteen could not be read.
    if (property.type_in_file == PLY_INVALID) return false;
    // Properties read from a header start with stored flag 0 and memory fields 0, until selection
    // fills them.
    appendProperty(file->elements[file->element_count - 1], &property, 0);
  } else if (ply_names_equal(keyword, "comment")) {
    readCommentLikeLine(file, lineCopy, 7, true);
  } else if (ply_names_equal(keyword, "obj_info")) {
    readCommentLikeLine(file, lineCopy, 8, false);
  } else if (ply_names_equal(keyword, "end_header")) {
    // end_header stops the loop in readHeader, which then reads no further line.
    done = true;
  }
  return true;
}

[[noreturn]] void failReading(const char* message, const char* detail) {
  // The message is a format with one %s, which detail fills.
  fprintf(stderr, message, detail);
  exit(-1);
}

// Reads one instance of the current element, from the words of a text line or
// from the binary stream.
void readElement(PlyFileRecord* file, void* record, bool text) {
  // Instances must be read in file order; the current element is the one last chosen by
  // ply_select_properties, ply_get_other_properties or ply_get_other_element.
  PlyElementRecord* element = file->current_element;
  if (element == nullptr) {
    fprintf(stderr, "ply_get_element: no element selected\n");
    exit(-1);
  }
  char* callerRecord = static_cast<char*>(record);
  char* otherBlock = nullptr;
  // When the element has a block layout, every instance gets a fresh zeroed block whose pointer is
  // stored in the caller's record; the caller then owns that block.
  if (element->other_block_offset != -1) {
    otherBlock = static_cast<char*>(PLY_ALLOC(element->other_block_size));
    memset(otherBlock, 0, element->other_block_size > 0 ? element->other_block_size : 1);
    storePointerAt(callerRecord, element->other_block_offset, otherBlock);
  }

  char** words = nullptr;
  int wordCount = 0;
  int nextWord = 0;
  // In ASCII an instance occupies exactly one line: values are taken from its words in turn, and
  // words left over are ignored.
  if (text) {
    char* lineCopy = nullptr;
    words = ply_read_line_words(file->stream, &wordCount, &lineCopy);
    if (words == nullptr) {
      fprintf(stderr, "ply_get_element: unexpected end of file\n");
      exit(-1);
    }
  }
  // Takes the next value from the binary stream or the next word; running out of words on a text
  // line ends the process.
  const auto readValue = [&](int type, int* intValue, unsigned* unsignedValue,
                             double* doubleValue) {
    if (!text) {
      get_binary_item(file->stream, file->file_kind, type, intValue, unsignedValue, doubleValue);
      return;
    }
    if (nextWord >= wordCount)
      failReading("ply_get_element: too few values in element '%s'\n", element->name);
    get_ascii_item(words[nextWord++], type, intValue, unsignedValue, doubleValue);
  };

  for (int k = 0; k < element->property_count; ++k) {
    PlyPropertyRecord* property = element->properties[k];
    const bool selected = element->stored_flags[k] != 0;
    // A selected property goes to the caller's record, an unselected one to the block when there
    // is one; with neither, the value is read and dropped.
    const bool kept = selected || otherBlock != nullptr;
    char* base = selected ? callerRecord : otherBlock;
    int intValue = 0;
    unsigned unsignedValue = 0;
    double doubleValue = 0;
    if (!property->list_flag) {
      readValue(property->type_in_file, &intValue, &unsignedValue, &doubleValue);
      if (kept)
        store_item(base + property->value_offset, property->type_in_memory, intValue, unsignedValue,
                   doubleValue);
      continue;
    }
    readValue(property->count_type_in_file, &intValue, &unsignedValue, &doubleValue);
    if (kept)
      store_item(base + property->count_field_offset, property->count_type_in_memory, intValue,
                 unsignedValue, doubleValue);
    // The count is taken through the int output, so an unsigned count above INT_MAX turns
    // negative, e.g. 4294967295 gives -1, and ends the process below.
    const int itemCount = intValue;
    if (itemCount < 0) {
      fprintf(stderr, "ply_get_element: bad list count = %d in element '%s'\n", itemCount,
              element->name);
      exit(-1);
    }
    // A text line must still hold at least itemCount words, which is checked before any allocation
    // is sized by the count.
    if (text && itemCount > wordCount - nextWord)
      failReading("ply_get_element: too few values in element '%s'\n", element->name);
    // A dropped list still consumes its items, so the next property starts at the right value.
    if (!kept) {
      for (int i = 0; i < itemCount; ++i)
        readValue(property->type_in_file, &intValue, &unsignedValue, &doubleValue);
      continue;
    }
    // An empty list stores a null pointer and allocates nothing.
    if (itemCount == 0) {
      storePointerAt(base, property->value_offset, nullptr);
      continue;
    }
    if (!isValidType(property->type_in_memory))
      failWithType("store_item", property->type_in_memory);
    const long long itemBytes = ply_type_bytes[property->type_in_memory];
    // A binary count is not trusted before its items have been read: the
    // array grows with them, so a bad count ends at the short read.
    long long capacity = text ? itemCount : (itemCount < 16 ? itemCount : 16);
    // In text the capacity is exact, since the words were already counted; in binary it starts at
    // the count or 16, whichever is smaller, and doubles up to the count, e.g. 100 items give 16,
    // 32, 64, 100.
    char* items = static_cast<char*>(PLY_ALLOC(capacity * itemBytes));
    for (int i = 0; i < itemCount; ++i) {
      if (i == capacity) {
        capacity = capacity * 2 < itemCount ? capacity * 2 : itemCount;
        char* grown = static_cast<char*>(realloc(items, static_cast<size_t>(capacity * itemBytes)));
        if (grown == nullptr) {
          fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
          exit(-1);
        }
        items = grown;
      }
      readValue(property->type_in_file, &intValue, &unsignedValue, &doubleValue);
      store_item(items + i * itemBytes, property->type_in_memory, intValue, unsignedValue,
                 doubleValue);
    }
    // The caller owns the item array, which came from malloc or realloc.
    storePointerAt(base, property->value_offset, items);
  }
  // Frees only the pointer array; the words themselves live in the shared line buffer.
  free(words);
}

// Gives the element's unselected properties a place in one block per
// instance, every value at a multiple of its own size.
PlyOtherPropertiesRecord* makeOtherProperties(PlyElementRecord* element, int offset) {
  // Unselected properties keep the file's types in memory, so their values go into the block
  // without conversion.
  element->other_block_offset = offset;
  for (int k = 0; k < element->property_count; ++k) {
    if (element->stored_flags[k]) continue;
    PlyPropertyRecord* property = element->properties[k];
    property->type_in_memory = property->type_in_file;
    property->count_type_in_memory = property->count_type_in_file;
  }
  int size = 0;
  // Places 8-byte slots first, then 4, 2 and 1-byte values. Example for unselected float x, uchar
  // flag and list uchar int idx: idx's pointer at 0, x at 8, flag at 12, idx's count at 13, block
  // size 14.
  for (int itemSize = 8; itemSize >= 1; itemSize /= 2) {
    for (int k = 0; k < element->property_count; ++k) {
      if (element->stored_flags[k]) continue;
      PlyPropertyRecord* property = element->properties[k];
      if (property->list_flag) {
        if (itemSize == 8) {
          // A list's value is a pointer, and it always gets an 8-byte slot here.
          property->value_offset = size;
          size += 8;
        }
        if (isValidType(property->count_type_in_file) &&
            ply_type_bytes[property->count_type_in_file] == itemSize) {
          property->count_field_offset = size;
          size += itemSize;
        }
      } else if (isValidType(property->type_in_file) &&
                 ply_type_bytes[property->type_in_file] == itemSize) {
        property->value_offset = size;
        size += itemSize;
      }
    }
  }
  // The size in bytes with no padding after the last value, e.g. 14 in the example above.
  element->other_block_size = size;

  // The caller's copy: the element name, the block size and clones of the unselected properties
  // with their block offsets, which ply_describe_other_properties can later attach to a written
  // element.
  PlyOtherPropertiesRecord* other =
      static_cast<PlyOtherPropertiesRecord*>(PLY_ALLOC(sizeof(PlyOtherPropertiesRecord)));
  memset(other, 0, sizeof(PlyOtherPropertiesRecord));
  other->element_name = copyString(element->name);
  other->block_size = size;
  for (int k = 0; k < element->property_count; ++k) {
    if (element->stored_flags[k]) continue;
    growArray(other->properties, other->property_count, other->property_count + 1);
    PlyPropertyRecord* copy = static_cast<PlyPropertyRecord*>(PLY_ALLOC(sizeof(PlyPropertyRecord)));
    ply_clone_property(copy, element->properties[k]);
    other->properties[other->property_count++] = copy;
  }
  // With every property selected there is nothing for a block, so readElement allocates none.
  if (other->property_count == 0) element->other_block_offset = -1;
  return other;
}

}  // namespace

// Reads bytes up to a newline or end of file and turns tabs and carriage returns into spaces; null
// comes back only when no byte at all remains. The returned array is the caller's to free, while
// the words point into the shared buffer.
char** ply_read_line_words(FILE* stream, int* wordCount, char** lineCopy) {
  lineWords.clear();
  int byte;
  bool any = false;
  while ((byte = getc(stream)) != EOF) {
    any = true;
    // The newline ends the line and is not kept; a last line without one still counts.
    if (byte == '\n') break;
    if (byte == '\t' || byte == '\r') byte = ' ';
    lineWords.push_back(static_cast<char>(byte));
  }
  if (!any) {
    *wordCount = 0;
    *lineCopy = nullptr;
    return nullptr;
  }
  lineWords.push_back('\0');
  lineText = lineWords;

  // The word array starts at 10 pointers and grows by 10 at a time.
  int capacity = 10;
  int count = 0;
  char** words = static_cast<char**>(PLY_ALLOC(capacity * static_cast<long long>(sizeof(char*))));
  char* cursor = lineWords.data();
  // end points at the terminator, so a word that reaches it is already terminated and the write
  // after it lands on that same byte.
  char* const end = cursor + lineWords.size() - 1;
  while (cursor < end) {
    while (cursor < end && *cursor == ' ') ++cursor;
    if (cursor >= end) break;
    if (count == capacity) {
      growArray(words, capacity, capacity + 10);
      capacity += 10;
    }
    words[count++] = cursor;
    while (cursor < end && *cursor != ' ') ++cursor;
    *cursor++ = '\0';
  }
  *wordCount = count;
  *lineCopy = lineText.data();
  return words;
}

int ply_type_code(const char* word) {
  // Exact match over codes 1 to 16, e.g. "uchar" gives 4 and "uint8" gives 10; any other word,
  // such as "UCHAR", gives PLY_INVALID.
  for (int type = 1; type < PLY_TYPE_COUNT; ++type)
    if (ply_names_equal(ply_type_names[type], word)) return type;
  return PLY_INVALID;
}

PlyPropertyRecord* ply_property_named(PlyElementRecord* element, const char* name, int* index) {
  // Returns the first match and its index; when there is none, the index is set to -1 and null
  // comes back.
  for (int k = 0; k < element->property_count; ++k) {
    if (ply_names_equal(element->properties[k]->name, name)) {
      *index = k;
      return element->properties[k];
    }
  }
  *index = -1;
  return nullptr;
}

namespace {

// The fewest bytes one instance of the element takes in a binary file: its
// scalars, and the counts of its lists (a list may be empty).
long long minimumBinaryRowSize(const PlyElementRecord* element) {
  long long size = 0;
  // A list contributes only its count's width, e.g. float x, y, z plus list uchar int take 4 + 4 +
  // 4 + 1 = 13 bytes.
  for (int k = 0; k < element->property_count; ++k) {
    const PlyPropertyRecord* property = element->properties[k];
    size +=
        ply_type_bytes[property->list_flag ? property->count_type_in_file : property->type_in_file];
  }
  return size;
}

// A binary file must hold at least the smallest rows its header announces,
// so that no count beyond the data sizes anything. A stream whose size cannot
// be learnt is not checked; its reads still end at its end.
bool binaryCountsFitTheData(PlyFileRecord* file, const char* fileName) {
  // ASCII needs no check. For binary the bytes after the header are measured by seeking to the end
  // and back; when the position cannot be learnt the check is skipped, but failing to seek back
  // refuses the file.
  if (file->file_kind == PLY_ASCII) return true;
  FILE* stream = file->stream;
  const long headerEnd = ftell(stream);
  if (headerEnd < 0 || fseek(stream, 0, SEEK_END) != 0) return true;
  const long fileEnd = ftell(stream);
  if (fseek(stream, headerEnd, SEEK_SET) != 0) {
    fprintf(stderr, "PLY ERROR: can't read %s: can't return to the end of the header\n",
            fileName != nullptr ? fileName : "the PLY stream");
    return false;
  }
  if (fileEnd < headerEnd) return true;
  long long bytesLeft = static_cast<long long>(fileEnd) - headerEnd;
  for (int e = 0; e < file->element_count; ++e) {
    const PlyElementRecord* element = file->elements[e];
    const long long rowSize = minimumBinaryRowSize(element);
    // An element without properties takes no bytes, so any count fits.
    if (rowSize == 0) continue;
    // Compared by division so that instance_count times rowSize cannot overflow: 100 bytes left
    // with 13-byte rows allow at most 7 instances. The bytes used are then subtracted for the
    // elements after it.
    if (element->instance_count > bytesLeft / rowSize) {
      fprintf(stderr,
              "PLY ERROR: can't read %s: element '%s' count %d needs at least %lld bytes per "
              "instance, but only %lld bytes are left for it\n",
              fileName != nullptr ? fileName : "the PLY stream", element->name,
              element->instance_count, rowSize, bytesLeft);
      return false;
    }
    bytesLeft -= element->instance_count * rowSize;
  }
  return true;
}

PlyFileRecord* readHeader(FILE* stream, const char* fileName, int* elementCount,
                          char*** elementNames) {
  if (stream == nullptr) return nullptr;
  ensureHostChecked();
  PlyFileRecord* file = newFileRecord(stream);
  // 0 is none of the three kinds, so a header without a format line is refused below.
  file->file_kind = 0;  // until the format line

  int wordCount = 0;
  char* lineCopy = nullptr;
  char** words = ply_read_line_words(stream, &wordCount, &lineCopy);
  // The first line's first word must be "ply"; other words on that line are ignored.
  bool readable = words != nullptr && wordCount > 0 && ply_names_equal(words[0], "ply");
  bool done = false;
  while (readable && words != nullptr && !done) {
    readable = addHeaderLine(file, words, wordCount, lineCopy, done);
    free(words);
    // After end_header no further line is read, so the stream stays at the first data byte.
    words = done || !readable ? nullptr : ply_read_line_words(stream, &wordCount, &lineCopy);
  }
  free(words);
  // A header cut short of end_header is as unreadable as a malformed one.
  if (!readable || !done || file->file_kind == 0 || !binaryCountsFitTheData(file, fileName)) {
    releaseFileRecord(file);  // the stream stays the caller's
    return nullptr;
  }

  // The name copies belong to the caller, who frees them with ply_free_element_names; the outputs
  // are set only on success.
  char** names = static_cast<char**>(PLY_ALLOC(static_cast<long long>(file->element_count) *
                                               static_cast<long long>(sizeof(char*))));
  for (int k = 0; k < file->element_count; ++k) names[k] = copyString(file->elements[k]->name);
  *elementCount = file->element_count;
  *elementNames = names;
  return file;
}

}  // namespace

PlyFileRecord* ply_read_header(FILE* stream, int* elementCount, char*** elementNames) {
  // Without a file name, messages say "the PLY stream", and on failure the stream stays open for
  // the caller.
  return readHeader(stream, nullptr, elementCount, elementNames);
}

PlyFileRecord* ply_open_read_file(const char* name, int* elementCount, char*** elementNames,
                                  int* fileKind, float* version) {
  if (name == nullptr) return nullptr;
  // ".ply" is appended as for writing; when the header is refused this function closes the stream
  // itself.
  const std::string working = plyFileName(name);
  FILE* stream = fopen(working.c_str(), "rb");
  if (stream == nullptr) return nullptr;
  PlyFileRecord* file = readHeader(stream, working.c_str(), elementCount, elementNames);
  if (file == nullptr) {
    fclose(stream);
    return nullptr;
  }
  *fileKind = file->file_kind;
  *version = file->format_version;
  return file;
}

void ply_free_element_names(int count, char** names) {
  if (names == nullptr) return;
  for (int k = 0; k < count; ++k) free(names[k]);
  free(names);
}

void ply_free_property_copies(int count, PlyPropertyRecord** properties) {
  if (properties == nullptr) return;
  for (int k = 0; k < count; ++k) releaseProperty(properties[k]);
  free(properties);
}

PlyPropertyRecord** ply_element_description(PlyFileRecord* file, const char* elementName,
                                            int* instanceCount, int* propertyCount) {
  // Returns independent copies, to be freed with ply_free_property_copies and the property count;
  // a missing element gives null and leaves the outputs untouched.
  PlyElementRecord* element = ply_element_named(file, elementName);
  if (element == nullptr) return nullptr;
  *instanceCount = element->instance_count;
  *propertyCount = element->property_count;
  PlyPropertyRecord** copies = static_cast<PlyPropertyRecord**>(PLY_ALLOC(
      static_cast<long long>(element->property_count) * static_cast<long long>(sizeof(void*))));
  for (int k = 0; k < element->property_count; ++k) {
    copies[k] = static_cast<PlyPropertyRecord*>(PLY_ALLOC(sizeof(PlyPropertyRecord)));
    ply_clone_property(copies[k], element->properties[k]);
  }
  return copies;
}

void ply_select_property(PlyFileRecord* file, const char* elementName,
                         const PlyPropertyRecord* wanted) {
  // Only the name, list flag, memory types and offsets of the wanted record are used.
  ply_select_properties(file, elementName, 1, wanted);
}

void ply_select_properties(PlyFileRecord* file, const char* elementName, int propertyCount,
                           const PlyPropertyRecord* wanted) {
  PlyElementRecord* element = ply_element_named(file, elementName);
  if (element == nullptr) {
    fprintf(stderr, "ply_select_properties: can't find element '%s'\n", elementName);
    return;
  }
  // The element becomes current even when nothing matches, so the next ply_get_element reads this
  // element.
  file->current_element = element;
  for (int w = 0; w < propertyCount; ++w) {
    int index = -1;
    PlyPropertyRecord* property = ply_property_named(element, wanted[w].name, &index);
    if (property == nullptr) {
      fprintf(stderr, "Warning:  Can't find property '%s' in element '%s'\n", wanted[w].name,
              elementName);
      continue;
    }
    // Read one way and stored the other, a value would land where the caller
    // keeps a pointer, or a pointer where it keeps a value.
    if ((property->list_flag != 0) != (wanted[w].list_flag != 0)) {
      fprintf(stderr,
              "Warning:  Property '%s' in element '%s' is a %s in the file but a %s in the "
              "caller's description\n",
              wanted[w].name, elementName, property->list_flag ? "list" : "scalar",
              property->list_flag ? "scalar" : "list");
      continue;
    }
    // Only the memory side is copied; the file types stay those of the header, and readElement
    // converts between the two.
    property->type_in_memory = wanted[w].type_in_memory;
    property->value_offset = wanted[w].value_offset;
    property->count_type_in_memory = wanted[w].count_type_in_memory;
    property->count_field_offset = wanted[w].count_field_offset;
    element->stored_flags[index] = 1;
  }
}

void ply_get_element(PlyFileRecord* file, void* record) {
  // ASCII files read one line per instance, binary files read raw bytes.
  readElement(file, record, file->file_kind == PLY_ASCII);
}

void get_ascii_item(const char* word, int type, int* intValue, unsigned* unsignedValue,
                    double* doubleValue) {
  // Parses one word by its base type; a word with no digits gives 0, as strtoll and strtod return
  // then.
  if (!isValidType(type)) failWithType("get_ascii_item", type);
  const int base = baseType(type);
  if (base == PLY_UINT) {
    // The whole uint range; negative numbers give their 32-bit pattern.
    long long value = strtoll(word, nullptr, 10);
    // For example "-1" stores 4294967295, "5000000000" clamps to 4294967295, and values below
    // INT_MIN clamp to INT_MIN, stored as 2147483648.
    if (value > 4294967295LL) value = 4294967295LL;
    if (value < INT_MIN) value = INT_MIN;
    *unsignedValue = static_cast<unsigned>(static_cast<std::uint64_t>(value));
    *intValue = static_cast<int>(*unsignedValue);
    *doubleValue = *unsignedValue;
  } else if (base == PLY_FLOAT || base == PLY_DOUBLE) {
    *doubleValue = strtod(word, nullptr);
    *intValue = truncateToInt(*doubleValue);
    *unsignedValue = truncateToUnsignedLow(*doubleValue);
  } else {
    *intValue = clampToInt(strtoll(word, nullptr, 10));
    *unsignedValue = static_cast<unsigned>(*intValue);
    *doubleValue = *intValue;
  }
}

void get_binary_item(FILE* stream, int fileKind, int type, int* intValue, unsigned* unsignedValue,
                     double* doubleValue) {
  // Code 0 passes this check, but its width of 0 fails the read below.
  if (type < 0 || type >= PLY_TYPE_COUNT) failWithType("get_binary_item", type);
  unsigned char item[8];
  const int size = ply_type_bytes[type];
  // A short read ends the process, so a binary stream too short for its header counts stops here.
  if (size == 0 || fread(item, size, 1, stream) != 1) {
    fprintf(stderr, "PLY ERROR: fread() failed -- aborting.\n");
    exit(1);
  }
  if (fileKind != ply_native_kind && size > 1) ply_reverse_bytes(item, size);
  get_stored_item(item, type, intValue, unsignedValue, doubleValue);
}

// Writes the output that matches the base type. Narrow types keep the low bits, e.g. unsigned 300
// stored as uchar gives 44; float goes through narrowToFloat.
void store_item(void* item, int type, int intValue, unsigned unsignedValue, double doubleValue) {
  if (!isValidType(type)) failWithType("store_item", type);
  switch (baseType(type)) {
    case PLY_CHAR: {
      const signed char value = static_cast<signed char>(intValue);
      memcpy(item, &value, 1);
      break;
    }
    case PLY_SHORT: {
      const short value = static_cast<short>(intValue);
      memcpy(item, &value, 2);
      break;
    }
    case PLY_INT:
      memcpy(item, &intValue, 4);
      break;
    case PLY_UCHAR: {
      const unsigned char value = static_cast<unsigned char>(unsignedValue);
      memcpy(item, &value, 1);
      break;
    }
    case PLY_USHORT: {
      const unsigned short value = static_cast<unsigned short>(unsignedValue);
      memcpy(item, &value, 2);
      break;
    }
    case PLY_UINT:
      memcpy(item, &unsignedValue, 4);
      break;
    case PLY_FLOAT: {
      const float value = narrowToFloat(doubleValue);
      memcpy(item, &value, 4);
      break;
    }
    case PLY_DOUBLE:
      memcpy(item, &doubleValue, 8);
      break;
  }
}

PlyOtherPropertiesRecord* ply_get_other_properties(PlyFileRecord* file, const char* elementName,
                                                   int offset) {
  PlyElementRecord* element = ply_element_named(file, elementName);
  if (element == nullptr) {
    fprintf(stderr, "ply_get_other_properties: Can't find element '%s'\n", elementName);
    return nullptr;
  }
  file->current_element = element;
  PlyOtherPropertiesRecord* other = makeOtherProperties(element, offset);
  keptRecords().otherProperties.push_back(other);
  return other;
}

// Reads every instance of the element at once, so the stream must be at that element's first
// instance; each instance record is a single pointer to a block holding all its properties.
PlyOtherElementList* ply_get_other_element(PlyFileRecord* file, const char* elementName,
                                           int instanceCount) {
  PlyElementRecord* element = ply_element_named(file, elementName);
  if (element == nullptr) {
    fprintf(stderr, "ply_get_other_element: can't find element '%s'\n", elementName);
    exit(-1);
  }
  if (file->kept_elements == nullptr) {
    file->kept_elements = static_cast<PlyOtherElementList*>(PLY_ALLOC(sizeof(PlyOtherElementList)));
    memset(file->kept_elements, 0, sizeof(PlyOtherElementList));
    keptRecords().elementLists.push_back(file->kept_elements);
  }
  // A kept instance record holds only the block pointer, so every property
  // goes to the block, selected or not.
  for (int k = 0; k < element->property_count; ++k) element->stored_flags[k] = 0;
  file->current_element = element;
  PlyOtherPropertiesRecord* other = makeOtherProperties(element, 0);

  // An element without properties keeps only its count: its instances hold
  // nothing, and a binary file gives them no bytes. A text file still gives
  // each one a line.
  const bool holdsValues = element->property_count > 0;
  // Text lines are still consumed one per instance, with an empty record; the element has no block
  // layout, so nothing is stored.
  if (!holdsValues && file->file_kind == PLY_ASCII) {
    PlyOtherInstanceRecord empty{nullptr};
    for (int k = 0; k < instanceCount; ++k) ply_get_element(file, &empty);
  }

  // The count comes from the file: the record array grows as instances arrive.
  int capacity = 0;
  PlyOtherInstanceRecord** records = nullptr;
  int readCount = 0;
  for (; holdsValues && readCount < instanceCount; ++readCount) {
    if (readCount == capacity) {
      // The record array starts at 16 and doubles, capped at INT_MAX, e.g. 16, 32, 64.
      const int grown = capacity == 0 ? 16 : (capacity > INT_MAX / 2 ? INT_MAX : capacity * 2);
      growArray(records, capacity, grown);
      capacity = grown;
    }
    PlyOtherInstanceRecord* instance =
        static_cast<PlyOtherInstanceRecord*>(PLY_ALLOC(sizeof(PlyOtherInstanceRecord)));
    instance->other_block = nullptr;
    records[readCount] = instance;
    // A binary file too short for the count ends the process in get_binary_item before further
    // records are made.
    ply_get_element(file, instance);
  }

  PlyOtherElementList* list = file->kept_elements;
  growArray(list->entries, list->entry_count, list->entry_count + 1);
  // Entries are appended, so several elements kept from one file share one list, in the order they
  // were read.
  PlyOtherElementEntry& entry = list->entries[list->entry_count++];
  entry.element_name = copyString(elementName);
  // Without properties the count passed in is kept, a negative one as 0; no records exist for such
  // an element.
  entry.instance_count = holdsValues ? readCount : (instanceCount > 0 ? instanceCount : 0);
  entry.instance_records = records;
  entry.other_properties = other;
  return list;
}

void ply_describe_other_properties(PlyFileRecord* file, PlyOtherPropertiesRecord* other,
                                   int offset) {
  PlyElementRecord* element = ply_element_named(file, other->element_name);
  if (element == nullptr) {
    fprintf(stderr, "ply_describe_other_properties: can't find element '%s'\n",
            other->element_name);
    return;
  }
  for (int k = 0; k < other->property_count; ++k) appendProperty(element, other->properties[k], 0);
  element->other_block_size = other->block_size;
  element->other_block_offset = offset;
}

void ply_describe_other_element_list(PlyFileRecord* file, PlyOtherElementList* list) {
  // Appends one element per entry after the existing ones, each with its kept count and its
  // properties at block offset 0, so a kept instance record is its block pointer; the list also
  // becomes this file's kept_elements.
  if (list == nullptr) return;
  file->kept_elements = list;
  const int oldCount = file->element_count;
  const int newCount = oldCount + list->entry_count;
  const size_t bytes = static_cast<size_t>(newCount) * sizeof(PlyElementRecord*);
  void* grown = file->elements == nullptr ? malloc(bytes > 0 ? bytes : 1)
                                          : realloc(file->elements, bytes > 0 ? bytes : 1);
  if (grown == nullptr) {
    if (file->elements == nullptr) {
      fprintf(stderr, "Memory allocation failed on line %d in %s\n", __LINE__, __FILE__);
    } else {
      fprintf(stderr, "Memory reallocation failed on line %d in %s\n", __LINE__, __FILE__);
      fprintf(stderr, "  tried to reallocate %d->%d\n", oldCount, newCount);
    }
    exit(-1);
  }
  file->elements = static_cast<PlyElementRecord**>(grown);
  for (int e = 0; e < list->entry_count; ++e) {
    const PlyOtherElementEntry& entry = list->entries[e];
    file->elements[oldCount + e] = newElement(entry.element_name, entry.instance_count);
    file->element_count = oldCount + e + 1;
    ply_describe_other_properties(file, entry.other_properties, 0);
  }
}

void ply_write_other_elements(PlyFileRecord* file) {
  // Writes the instances of each kept element in list order through the normal element writer.
  const PlyOtherElementList* list = file->kept_elements;
  if (list == nullptr) return;
  for (int e = 0; e < list->entry_count; ++e) {
    const PlyOtherElementEntry& entry = list->entries[e];
    ply_elements_setup(file, entry.element_name);
    // An element kept without properties has a count but no instance records,
    // and its instances take no bytes in a binary file.
    if (file->current_element->property_count == 0 && file->file_kind != PLY_ASCII) continue;
    // An ASCII element without properties writes an empty line per instance from this empty
    // record.
    const PlyOtherInstanceRecord empty{nullptr};
    for (int k = 0; k < entry.instance_count; ++k)
      ply_write_element(file,
                        entry.instance_records != nullptr ? entry.instance_records[k] : &empty);
  }
}

// Does nothing: the list stays reachable through keptRecords.
void ply_release_other_elements(PlyOtherElementList*) {
  // Kept lists live until the process ends.
}

char** ply_comment_lines(PlyFileRecord* file, int* count) {
  *count = file->comment_count;
  // Returns the record's own array, valid until ply_close_file releases the record.
  return file->comment_lines;
}

char** ply_obj_info_lines(PlyFileRecord* file, int* count) {
  *count = file->obj_info_count;
  // Returns the record's own array, valid until ply_close_file releases the record.
  return file->obj_info_lines;
}
