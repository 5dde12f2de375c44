// PLY file library: plain records that describe a file's elements and
// properties, writing of element instances from the caller's own records in
// text or either byte order, and the reading side (header parsing, property
// selection, instance reading, "other" properties and kept elements).
//
// Ownership: the file record, its element and property records, and its
// comment and object-information lines belong to the library and are released
// by ply_close_file. The records of ply_get_other_properties and the lists of
// ply_get_other_element outlive the file they were read from: the library
// keeps them until the process ends, so they can be described into a file
// written after the input is closed. Data read into the caller's records
// (list item arrays, other-properties blocks) belongs to the caller and is
// released with free().
//
// Write failures do not end the process: the first failed write of an
// instance stops the writing of that file, and ply_close_file reports it,
// naming the file, and returns 0.
#pragma once

#include <cstdio>

// Type codes; 9 to 16 behave as 1 to 8 and differ only in the name written.
enum {
  PLY_INVALID = 0,
  PLY_CHAR = 1,
  PLY_SHORT = 2,
  PLY_INT = 3,
  PLY_UCHAR = 4,
  PLY_USHORT = 5,
  PLY_UINT = 6,
  PLY_FLOAT = 7,
  PLY_DOUBLE = 8,
  PLY_INT8 = 9,
  PLY_UINT8 = 10,
  PLY_INT16 = 11,
  PLY_UINT16 = 12,
  PLY_INT32 = 13,
  PLY_UINT32 = 14,
  PLY_FLOAT32 = 15,
  PLY_FLOAT64 = 16,
  PLY_TYPE_COUNT = 17
};

extern const char* const ply_type_names[PLY_TYPE_COUNT];
extern const int ply_type_bytes[PLY_TYPE_COUNT];

// File kinds; PLY_BINARY_NATIVE is only a request and becomes 2 or 3.
enum PlyFileKind { PLY_ASCII = 1, PLY_BINARY_BE = 2, PLY_BINARY_LE = 3, PLY_BINARY_NATIVE = 4 };

// Host byte order (-1 until detected, then 2 or 3) and whether the type sizes
// have been compared with the host's.
extern int ply_native_kind;
extern int ply_types_checked;

struct PlyPropertyRecord {
  const char* name;
  int type_in_file;  // for a list, the type of its items
  int type_in_memory;
  int value_offset;  // for a list, the offset of the item array pointer
  int list_flag;
  int count_type_in_file;
  int count_type_in_memory;
  int count_field_offset;
};

struct PlyElementRecord {
  char* name;
  int instance_count;
  int property_count;
  PlyPropertyRecord** properties;
  char* stored_flags;      // 1: in the caller's record, 0: in the other-properties block
  int other_block_offset;  // -1 when the element has no other-properties block
  int other_block_size;
};

struct PlyOtherPropertiesRecord {
  char* element_name;
  int block_size;
  int property_count;
  PlyPropertyRecord** properties;
};

// One instance of a kept element: its other-properties block.
struct PlyOtherInstanceRecord {
  void* other_block;
};

struct PlyOtherElementEntry {
  char* element_name;
  int instance_count;
  PlyOtherInstanceRecord** instance_records;
  PlyOtherPropertiesRecord* other_properties;
};

struct PlyOtherElementList {
  int entry_count;
  PlyOtherElementEntry* entries;
};

struct PlyFileRecord {
  FILE* stream;
  int file_kind;
  float format_version;
  int element_count;
  PlyElementRecord** elements;
  int comment_count;
  char** comment_lines;
  int obj_info_count;
  char** obj_info_lines;
  PlyElementRecord* current_element;
  PlyOtherElementList* kept_elements;
  // Library bookkeeping.
  int is_writing;
  char* file_name;    // for messages; null for a stream the caller opened
  int write_failed;   // a write has failed: nothing more is written
  int write_error;    // errno of the failed write
};

// Writing.
PlyFileRecord* ply_open_write_file(const char* name, int elementCount,
                                   const char* const* elementNames, int fileKind, float* version);
PlyFileRecord* ply_start_write(FILE* stream, int elementCount, const char* const* elementNames,
                               int fileKind);
void ply_describe_element(PlyFileRecord* file, const char* elementName, int instanceCount,
                          int propertyCount, const PlyPropertyRecord* properties);
void ply_describe_property(PlyFileRecord* file, const char* elementName,
                           const PlyPropertyRecord* property);
void ply_element_count(PlyFileRecord* file, const char* elementName, int instanceCount);
void ply_add_comment_line(PlyFileRecord* file, const char* text);
void ply_add_obj_info_line(PlyFileRecord* file, const char* text);
void ply_header_complete(PlyFileRecord* file);
void ply_elements_setup(PlyFileRecord* file, const char* elementName);
void ply_write_element(PlyFileRecord* file, const void* record);
// Closes the stream and releases the record. For a file being written,
// returns 0 when any of its data did not reach the file (the message names
// the file), else 1; always 1 for a file being read.
int ply_close_file(PlyFileRecord* file);
void ply_file_info(PlyFileRecord* file, float* version, int* fileKind);

// Item conversions.
void get_stored_item(const void* item, int type, int* intValue, unsigned* unsignedValue,
                     double* doubleValue);
void write_ascii_item(FILE* stream, int intValue, unsigned unsignedValue, double doubleValue,
                      int type);
void write_binary_item(FILE* stream, int fileKind, int intValue, unsigned unsignedValue,
                       double doubleValue, int type);
void write_scalar_type(FILE* stream, int type);
void ply_reverse_bytes(void* item, int size);
double get_item_value(const void* item, int type);
double old_write_ascii_item(FILE* stream, const void* item, int type);

// Record services.
int ply_names_equal(const char* first, const char* second);
PlyElementRecord* ply_element_named(PlyFileRecord* file, const char* name);
void ply_clone_property(PlyPropertyRecord* destination, const PlyPropertyRecord* source);
void* ply_checked_alloc(long long size, int line, const char* sourceFile);
void ply_detect_native_format();
void ply_check_type_sizes();

// Reading.
PlyFileRecord* ply_open_read_file(const char* name, int* elementCount, char*** elementNames,
                                  int* fileKind, float* version);
// Null for a malformed header, one that ends before end_header, or one of a
// binary file that announces more rows than the bytes after it can hold (a
// message names that element).
PlyFileRecord* ply_read_header(FILE* stream, int* elementCount, char*** elementNames);
PlyPropertyRecord** ply_element_description(PlyFileRecord* file, const char* elementName,
                                            int* instanceCount, int* propertyCount);
// A wanted property that the element lacks, or that is a list on one side
// only, stays unselected with a warning naming it.
void ply_select_properties(PlyFileRecord* file, const char* elementName, int propertyCount,
                           const PlyPropertyRecord* wanted);
void ply_select_property(PlyFileRecord* file, const char* elementName,
                         const PlyPropertyRecord* wanted);
void ply_get_element(PlyFileRecord* file, void* record);
PlyOtherPropertiesRecord* ply_get_other_properties(PlyFileRecord* file, const char* elementName,
                                                   int offset);
// An element without properties is kept by its count alone: no instance
// records (instance_records is null).
PlyOtherElementList* ply_get_other_element(PlyFileRecord* file, const char* elementName,
                                           int instanceCount);
void ply_describe_other_element_list(PlyFileRecord* file, PlyOtherElementList* list);
void ply_write_other_elements(PlyFileRecord* file);
void ply_release_other_elements(PlyOtherElementList* list);
char** ply_comment_lines(PlyFileRecord* file, int* count);
char** ply_obj_info_lines(PlyFileRecord* file, int* count);

// Releases what ply_open_read_file / ply_read_header hand back as names and
// what ply_element_description returns.
void ply_free_element_names(int count, char** names);
void ply_free_property_copies(int count, PlyPropertyRecord** properties);

// Reading internals, open for tests.
char** ply_read_line_words(FILE* stream, int* wordCount, char** lineCopy);
int ply_type_code(const char* word);
PlyPropertyRecord* ply_property_named(PlyElementRecord* element, const char* name, int* index);
void get_ascii_item(const char* word, int type, int* intValue, unsigned* unsignedValue,
                    double* doubleValue);
void get_binary_item(FILE* stream, int fileKind, int type, int* intValue, unsigned* unsignedValue,
                     double* doubleValue);
void store_item(void* item, int type, int intValue, unsigned unsignedValue, double doubleValue);
void ply_describe_other_properties(PlyFileRecord* file, PlyOtherPropertiesRecord* other,
                                   int offset);
