/*
 * Tests for the PLY reader and writer. Files written through the library are compared byte for
 * byte with headers and values built independently by Bytes and SampleBody. They are then read
 * back in text, big-endian and little-endian form from named files, memory streams and a pipe. Bad
 * input is covered by death tests, which match the library's exit codes and messages, and by child
 * processes held to a heap budget. These show that large counts claimed by a short file do not
 * lead to large allocations. TempDir gives each case a folder of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "plyfile.h"
#include "support/ChildProcess.h"
#include "support/ResourceLimits.h"
#include "support/TempDir.h"

#ifdef RECON_TEST_ASAN
// The sanitizer's allocator calls these hooks on every allocation and release.
using SanitizerMallocHook = void (*)(const volatile void*, size_t);
using SanitizerFreeHook = void (*)(const volatile void*);
// ArmHeapBudget treats a return of 0 as a failure to install the hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(SanitizerMallocHook, SanitizerFreeHook);
#endif

namespace {

// Expected bytes of values in a chosen byte order, built without the library.
struct Bytes {
  // The bytes appended so far, in the order the file would hold them.
  std::string data;
  // Chosen per instance; put reverses each value's bytes when this is set.
  bool bigEndian = false;
  // Copies the value's bytes in host order, then appends them reversed for big-endian or unchanged
  // otherwise. This gives big-endian output only on a little-endian host, which the writing test
  // checks through ply_native_kind.
  template <class T>
  Bytes& put(T value) {
    unsigned char raw[sizeof(T)];
    memcpy(raw, &value, sizeof(T));
    if (bigEndian)
      for (size_t i = sizeof(T); i-- > 0;) data.push_back(static_cast<char>(raw[i]));
    else
      for (size_t i = 0; i < sizeof(T); ++i) data.push_back(static_cast<char>(raw[i]));
    // Returning the builder lets calls chain, as SampleBody does.
    return *this;
  }
};

// The caller's record for one "sample" instance. kSampleProperties names each field's offset, and
// count with items holds the list.
struct SampleRecord {
  signed char c;
  short s;
  unsigned u;
  float f;
  double d;
  unsigned char count;
  // When reading, the library stores an array here that the caller frees, as the reading tests do.
  // An empty list leaves it null.
  int* items;
};

// The fields are the name, the type in the file, the type in memory and the offset of the value. A
// zero list flag leaves the count fields unused.
PlyPropertyRecord Scalar(const char* name, int fileType, int memoryType, size_t offset) {
  return {name, fileType, memoryType, static_cast<int>(offset), 0, 0, 0, 0};
}

// The list flag 1 makes the first type pair and offset describe the items, and the last three
// fields describe the count.
PlyPropertyRecord List(const char* name, int countFile, int countMemory, size_t countOffset,
                       int itemFile, int itemMemory, size_t itemsOffset) {
  return {name, itemFile,  itemMemory,  static_cast<int>(itemsOffset),
          1,    countFile, countMemory, static_cast<int>(countOffset)};
}

// One scalar of each of five file types, then a list with a uchar count and int items. Write and
// read share these offsets into SampleRecord.
const std::vector<PlyPropertyRecord> kSampleProperties = {
    Scalar("c", PLY_CHAR, PLY_CHAR, offsetof(SampleRecord, c)),
    Scalar("s", PLY_INT16, PLY_SHORT, offsetof(SampleRecord, s)),
    Scalar("u", PLY_UINT, PLY_UINT, offsetof(SampleRecord, u)),
    Scalar("f", PLY_FLOAT32, PLY_FLOAT, offsetof(SampleRecord, f)),
    Scalar("d", PLY_FLOAT64, PLY_DOUBLE, offsetof(SampleRecord, d)),
    List("l", PLY_UCHAR, PLY_UCHAR, offsetof(SampleRecord, count), PLY_INT, PLY_INT,
         offsetof(SampleRecord, items))};

const char* const kSampleElements[] = {"sample"};

// Writes two sample instances (the second with an empty list) in a file kind.
std::string WriteSampleFile(const TempDir& dir, int kind, const std::string& name = "sample") {
  float version = 0;
  // The library appends ".ply" to the name, which is why the file read back below is name +
  // ".ply".
  PlyFileRecord* file =
      ply_open_write_file(dir.File(name).c_str(), 1, kSampleElements, kind, &version);
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(version, 1.0f);
  // The count and properties must be given before ply_header_complete writes the header. Setup,
  // writing and closing follow in that order.
  ply_element_count(file, "sample", 2);
  for (const PlyPropertyRecord& property : kSampleProperties)
    ply_describe_property(file, "sample", &property);
  // The info line is added before the comment, yet kSampleHeaderTail expects the comment first, so
  // the header order does not follow call order.
  ply_add_obj_info_line(file, "made by a test");
  ply_add_comment_line(file, "\tfirst");
  ply_header_complete(file);
  // Setup chooses the element that the following ply_write_element calls fill.
  ply_elements_setup(file, "sample");
  int items[3] = {7, -8, 70000};
  SampleRecord first{-2, -300, 4000000000u, 0.5f, -2.25, 3, items};
  // The second instance has an empty list, so only its count 0 is written.
  SampleRecord second{5, 6, 7, 1.5f, 3.0, 0, nullptr};
  ply_write_element(file, &first);
  ply_write_element(file, &second);
  ply_close_file(file);
  // The file is read only after ply_close_file, so every buffered byte has reached it.
  return ReadWholeFile(dir.File(name + ".ply"));
}

// Everything after the format line. Only the format line differs between kinds, so all of them
// share this text.
const char kSampleHeaderTail[] =
    "comment \tfirst\n"
    "obj_info made by a test\n"
    "element sample 2\n"
    "property char c\n"
    "property int16 s\n"
    "property uint u\n"
    "property float32 f\n"
    "property float64 d\n"
    "property list uchar int l\n"
    "end_header\n";

// The instance bytes in the file's widths, which can differ from the memory fields: s is int16 and
// u is uint32.
std::string SampleBody(bool bigEndian) {
  Bytes b;
  b.bigEndian = bigEndian;
  b.put<int8_t>(-2)
      .put<int16_t>(-300)
      .put<uint32_t>(4000000000u)
      .put<float>(0.5f)
      .put<double>(-2.25);
  // The first list is its uchar count 3 followed by three int32 items.
  b.put<uint8_t>(3).put<int32_t>(7).put<int32_t>(-8).put<int32_t>(70000);
  b.put<int8_t>(5).put<int16_t>(6).put<uint32_t>(7).put<float>(1.5f).put<double>(3.0);
  // The second instance's empty list is just its count byte.
  b.put<uint8_t>(0);
  return b.data;
}

// A file written from the given text, read with its header parsed.
struct ReadFile {
  PlyFileRecord* file = nullptr;
  int elementCount = 0;
  char** names = nullptr;
  int kind = 0;
  float version = 0;
  // Writes the text to "in.ply" and parses its header. file stays null when the header is refused.
  ReadFile(const TempDir& dir, const std::string& text) {
    const std::string path = dir.Write("in.ply", text);
    file = ply_open_read_file(path.c_str(), &elementCount, &names, &kind, &version);
  }
  // Frees the element names and closes the record that the constructor opened.
  ~ReadFile() {
    ply_free_element_names(elementCount, names);
    ply_close_file(file);
  }
};

}  // namespace

// ---------------------------------------------------------------- writing

TEST(PlyWrite, OpenAppendsPlyUnlessTheNameEndsInIt) {
  TempDir dir;
  // ".ply" is appended unless the name ends in exactly ".ply". "mesh.PLY" differs in case and gets
  // another, and "ply" lacks the dot and gets one.
  const struct {
    const char* given;
    const char* opened;
  } cases[] = {{"mesh", "mesh.ply"},
               {"mesh.ply", "mesh.ply"},
               {"mesh.PLY", "mesh.PLY.ply"},
               {"ply", "ply.ply"},
               {"a", "a.ply"}};
  for (const auto& c : cases) {
    float version = 0;
    PlyFileRecord* file =
        ply_open_write_file(dir.File(c.given).c_str(), 0, nullptr, PLY_ASCII, &version);
    ASSERT_NE(file, nullptr) << c.given;
    // With no elements the header holds only the magic line, the format and end_header.
    ply_header_complete(file);
    ply_close_file(file);
    EXPECT_EQ(ReadWholeFile(dir.File(c.opened)), "ply\nformat ascii 1.0\nend_header\n") << c.given;
  }
  // A path inside a missing folder cannot be opened, and a null stream gives no record.
  float version = 0;
  EXPECT_EQ(
      ply_open_write_file(dir.File("no/such/folder/x").c_str(), 0, nullptr, PLY_ASCII, &version),
      nullptr);
  EXPECT_EQ(ply_start_write(nullptr, 0, nullptr, PLY_ASCII), nullptr);
}

// Each binary kind writes its own format line and byte order. The native kind is written as little
// endian on this host.
TEST(PlyWrite, BinaryKindsWriteHeaderAndValuesInTheirByteOrder) {
  const struct {
    int kind;
    const char* formatLine;
    bool bigEndian;
  } cases[] = {{PLY_BINARY_BE, "format binary_big_endian 1.0\n", true},
               {PLY_BINARY_LE, "format binary_little_endian 1.0\n", false},
               {PLY_BINARY_NATIVE, "format binary_little_endian 1.0\n", false}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string written = WriteSampleFile(dir, c.kind);
    EXPECT_EQ(ply_native_kind, PLY_BINARY_LE);  // the test host
    EXPECT_EQ(written,
              std::string("ply\n") + c.formatLine + kSampleHeaderTail + SampleBody(c.bigEndian))
        << c.formatLine;
  }
}

// Each value is printed followed by one blank, a list as its count and then its items, and each
// instance ends with a line feed. 3.0 prints as 3.
TEST(PlyWrite, TextKindWritesEachValueFollowedByABlank) {
  TempDir dir;
  EXPECT_EQ(WriteSampleFile(dir, PLY_ASCII), std::string("ply\nformat ascii 1.0\n") +
                                                 kSampleHeaderTail +
                                                 "-2 -300 4000000000 0.5 -2.25 3 7 -8 70000 \n"
                                                 "5 6 7 1.5 3 0 \n");
}

// ply_describe_element replaces the single property "a" with x and y. ply_describe_property on an
// unknown element only prints a message and returns, whereas ply_element_count ends the process,
// as the death test below shows.
TEST(PlyWrite, DescribeElementReplacesPropertiesAndMissingElementsAreReported) {
  TempDir dir;
  const char* const names[] = {"v"};
  // A null version pointer is passed here, and the open still succeeds.
  PlyFileRecord* file = ply_open_write_file(dir.File("d").c_str(), 1, names, PLY_ASCII, nullptr);
  ASSERT_NE(file, nullptr);
  const PlyPropertyRecord first = Scalar("a", PLY_INT, PLY_INT, 0);
  ply_describe_property(file, "v", &first);
  const PlyPropertyRecord replacement[] = {Scalar("x", PLY_FLOAT, PLY_FLOAT, 0),
                                           Scalar("y", PLY_FLOAT, PLY_FLOAT, 4)};
  // The arguments are the element "v", one instance and two property records.
  ply_describe_element(file, "v", 1, 2, replacement);
  testing::internal::CaptureStderr();
  ply_describe_property(file, "nothere", &first);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ply_describe_property: can't find element 'nothere'\n");
  ply_header_complete(file);
  ply_elements_setup(file, "v");
  const float xy[2] = {0.5f, 0.25f};
  // The two floats sit at offsets 0 and 4, the offsets given for x and y.
  ply_write_element(file, xy);
  float version = 0;
  int kind = 0;
  ply_file_info(file, &version, &kind);
  EXPECT_EQ(kind, PLY_ASCII);
  ply_close_file(file);
  EXPECT_EQ(ReadWholeFile(dir.File("d.ply")),
            "ply\nformat ascii 1.0\nelement v 1\nproperty float x\nproperty float y\n"
            "end_header\n0.5 0.25 \n");
}

TEST(PlyWrite, StoredItemFormsSaturateInsteadOfOverflowing) {
  const float half = -1.5f;
  const float huge = 3e9f;
  const double notANumber = std::nan("");
  const unsigned char uchar = 200;
  const signed char negative = -3;
  const unsigned big = 4000000000u;
  // Each stored value yields an int, an unsigned and a double form. -1.5 truncates to -1, and as
  // unsigned becomes 0xFFFFFFFF. 3e9 caps the int at 2147483647 but fits the unsigned, -3 wraps to
  // 0xFFFFFFFD, and 4000000000 keeps its bits in the int form.
  const struct {
    const void* item;
    int type;
    int intForm;
    unsigned unsignedForm;
    double doubleForm;
  } cases[] = {
      {&half, PLY_FLOAT, -1, 0xFFFFFFFFu, -1.5},
      {&huge, PLY_FLOAT32, 2147483647, 3000000000u, 3e9},
      {&uchar, PLY_UINT8, 200, 200u, 200.0},
      {&negative, PLY_CHAR, -3, 0xFFFFFFFDu, -3.0},
      {&big, PLY_UINT, static_cast<int>(4000000000u), 4000000000u, 4e9},
  };
  for (const auto& c : cases) {
    int i = 0;
    unsigned u = 0;
    double d = 0;
    get_stored_item(c.item, c.type, &i, &u, &d);
    EXPECT_EQ(i, c.intForm) << ply_type_names[c.type];
    EXPECT_EQ(u, c.unsignedForm) << ply_type_names[c.type];
    EXPECT_EQ(d, c.doubleForm) << ply_type_names[c.type];
  }
  // i and u start at 5, so the zeros show that NaN writes 0 into both integer forms.
  int i = 5;
  unsigned u = 5;
  double d = 0;
  get_stored_item(&notANumber, PLY_DOUBLE, &i, &u, &d);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(u, 0u);
  // ply_get_item_value gives the double form alone.
  EXPECT_EQ(get_item_value(&big, PLY_UINT32), 4e9);
}

// Records a death test leaves open when the process ends: held here, they
// stay reachable for the leak checker.
PlyFileRecord* gOpenFile = nullptr;

// Unknown elements, kinds and type codes end the process with code 255 and a message naming the
// function. An unknown file type 17 is reported only when ply_header_complete writes the property
// line.
TEST(PlyWriteDeathTest, FailuresEndTheProcessWithNonZeroCodes) {
  const char* const names[] = {"v"};
  // Each writer goes to /dev/null and is kept in gOpenFile, so the record is still reachable when
  // the child process ends.
  const auto openNull = [&](int kind) {
    return gOpenFile = ply_start_write(fopen("/dev/null", "wb"), 1, names, kind);
  };
  EXPECT_EXIT(ply_element_count(openNull(PLY_ASCII), "w", 1), testing::ExitedWithCode(255),
              "ply_element_count: can't find element 'w'");
  EXPECT_EXIT(ply_describe_element(openNull(PLY_ASCII), "w", 1, 0, nullptr),
              testing::ExitedWithCode(255), "ply_describe_element: can't find element 'w'");
  EXPECT_EXIT(ply_elements_setup(openNull(PLY_ASCII), "w"), testing::ExitedWithCode(255),
              "ply_elements_setup: can't find element 'w'");
  EXPECT_EXIT(ply_header_complete(openNull(7)), testing::ExitedWithCode(255),
              "ply_header_complete: bad file type = 7");
  EXPECT_EXIT(
      {
        PlyFileRecord* file = openNull(PLY_ASCII);
        const PlyPropertyRecord bad = Scalar("x", 17, PLY_INT, 0);
        ply_describe_property(file, "v", &bad);
        ply_header_complete(file);
      },
      testing::ExitedWithCode(255), "write_scalar_type: bad data code = 17");
  // These direct calls get a type outside the known codes.
  EXPECT_EXIT(write_binary_item(stdout, PLY_BINARY_LE, 0, 0, 0, 0), testing::ExitedWithCode(255),
              "write_binary_item: bad type = 0");
  EXPECT_EXIT(write_ascii_item(stdout, 0, 0, 0, 99), testing::ExitedWithCode(255),
              "write_ascii_item: bad type = 99");
  EXPECT_EXIT(
      {
        int i;
        unsigned u;
        double d;
        get_stored_item(&i, -4, &i, &u, &d);
      },
      testing::ExitedWithCode(255), "get_stored_item: bad type = -4");
}

// Writes to /dev/full fail with "No space left on device". ply_close_file then returns 0 and
// prints one message with the full file name, including ".ply". The test is skipped where the
// device cannot be opened.
TEST(PlyWrite, DataThatDoesNotReachTheDiskIsReportedAtCloseNamingTheFile) {
  std::FILE* probe = std::fopen("/dev/full", "wb");
  if (probe == nullptr) GTEST_SKIP() << "no /dev/full";
  std::fclose(probe);
  TempDir dir;
  // The opened name is "full.ply", which leads to a device that is always full.
  std::filesystem::create_symlink("/dev/full", dir.File("full.ply"));
  const char* const names[] = {"v"};
  const PlyPropertyRecord value = Scalar("x", PLY_DOUBLE, PLY_DOUBLE, 0);
  // One value fails only when the buffer is flushed at close; many fail
  // while they are written, and writing stops there.
  for (const int count : {1, 100000}) {
    for (const int kind : {PLY_ASCII, PLY_BINARY_LE}) {
      PlyFileRecord* file =
          ply_open_write_file(dir.File("full").c_str(), 1, names, kind, nullptr);
      ASSERT_NE(file, nullptr);
      ply_element_count(file, "v", count);
      ply_describe_property(file, "v", &value);
      ply_header_complete(file);
      ply_elements_setup(file, "v");
      const double x = 1;
      testing::internal::CaptureStderr();
      for (int k = 0; k < count; ++k) ply_write_element(file, &x);
      // A failed close returns 0; a successful one returns 1, as later tests check.
      EXPECT_EQ(ply_close_file(file), 0) << count << " " << kind;
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "PLY ERROR: can't write " + dir.File("full.ply") + ": No space left on device\n")
          << count << " " << kind;
    }
  }
  // A stream the caller opened has no name to give.
  PlyFileRecord* file = ply_start_write(fopen("/dev/full", "wb"), 1, names, PLY_BINARY_LE);
  ply_header_complete(file);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ply_close_file(file), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PLY ERROR: can't write the PLY stream: No space left on device\n");
}

// ---------------------------------------------------------------- reading

TEST(PlyRead, WrittenFilesReadBackInEveryKindWithConversionsOnStoring) {
  // The caller's record differs from the file: float widened to double,
  // int narrowed to uchar, the list items widened to double.
  struct Wanted {
    double f;
    unsigned char u;
    short count;
    double* items;
  };
  // The file types are left 0, since reading takes them from the header. Only the memory types and
  // offsets say how to store each value.
  const PlyPropertyRecord wanted[] = {
      Scalar("f", 0, PLY_DOUBLE, offsetof(Wanted, f)),
      Scalar("u", 0, PLY_UCHAR, offsetof(Wanted, u)),
      List("l", 0, PLY_SHORT, offsetof(Wanted, count), 0, PLY_DOUBLE, offsetof(Wanted, items))};
  // Each kind is written by WriteSampleFile and then read back through the library.
  for (int kind : {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE}) {
    TempDir dir;
    WriteSampleFile(dir, kind, "in");
    int elementCount = 0;
    char** names = nullptr;
    int fileKind = 0;
    float version = 0;
    PlyFileRecord* file =
        ply_open_read_file(dir.File("in").c_str(), &elementCount, &names, &fileKind, &version);
    ASSERT_NE(file, nullptr) << kind;
    EXPECT_EQ(fileKind, kind);
    EXPECT_EQ(version, 1.0f);
    ASSERT_EQ(elementCount, 1);
    EXPECT_STREQ(names[0], "sample");
    // The names array belongs to the caller, who releases it with ply_free_element_names.
    ply_free_element_names(elementCount, names);

    int instances = 0, propertyCount = 0;
    // The description is a set of copies that the caller frees with ply_free_property_copies. An
    // unknown element gives null.
    PlyPropertyRecord** description =
        ply_element_description(file, "sample", &instances, &propertyCount);
    EXPECT_EQ(instances, 2);
    ASSERT_EQ(propertyCount, 6);
    EXPECT_STREQ(description[3]->name, "f");
    EXPECT_EQ(description[3]->type_in_file, PLY_FLOAT32);
    EXPECT_EQ(description[5]->count_type_in_file, PLY_UCHAR);
    EXPECT_EQ(description[5]->type_in_file, PLY_INT);
    ply_free_property_copies(propertyCount, description);
    EXPECT_EQ(ply_element_description(file, "nothere", &instances, &propertyCount), nullptr);

    int commentCount = 0;
    char** comments = ply_comment_lines(file, &commentCount);
    ASSERT_EQ(commentCount, 1);
    EXPECT_STREQ(comments[0], "first");  // leading tab and blanks skipped

    // Only three of the six properties are chosen. The rest are passed over on each read.
    ply_select_properties(file, "sample", 3, wanted);
    Wanted first{}, second{};
    ply_get_element(file, &first);
    ply_get_element(file, &second);
    EXPECT_EQ(first.f, 0.5);
    EXPECT_EQ(first.u, 0x00);  // 4000000000 = 0xEE6B2800, low byte
    ASSERT_EQ(first.count, 3);
    // The int items are widened to double into an array made for this instance, and the caller
    // frees it below.
    EXPECT_EQ(first.items[0], 7);
    EXPECT_EQ(first.items[1], -8);
    EXPECT_EQ(first.items[2], 70000);
    EXPECT_EQ(second.f, 1.5);
    EXPECT_EQ(second.u, 7);
    EXPECT_EQ(second.count, 0);
    // An empty list stores a null pointer and a count of 0.
    EXPECT_EQ(second.items, nullptr);
    free(first.items);
    ply_close_file(file);
  }
}

// Header lines may end in CR LF and are recognised by their first word. Indented lines work, and a
// blank line or an unknown word such as "elemnt" is passed over. An element with count 0 is still
// listed.
TEST(PlyRead, HeaderLinesAreParsedByTheirFirstWord) {
  TempDir dir;
  ReadFile read(dir,
                "ply\r\n"
                "format ascii 1.0\r\n"
                "comment\tmade here\r\n"
                "  comment indented\n"
                "obj_info  scanner 2\n"
                "\n"
                "elemnt vertex 4\n"
                "element vertex 2\n"
                "property float32 x\n"
                "property list uchar int vertex_indices\n"
                "element empty 0\n"
                "end_header");  // the last line needs no line feed
  ASSERT_NE(read.file, nullptr);
  EXPECT_EQ(read.kind, PLY_ASCII);
  ASSERT_EQ(read.elementCount, 2);
  EXPECT_STREQ(read.names[0], "vertex");
  EXPECT_STREQ(read.names[1], "empty");
  int count = 0;
  char** comments = ply_comment_lines(read.file, &count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(comments[0], "made here ");  // the carriage return became a blank
  EXPECT_STREQ(comments[1], "indented");
  char** info = ply_obj_info_lines(read.file, &count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(info[0], "scanner 2");
  const PlyElementRecord* vertex = read.file->elements[0];
  EXPECT_EQ(vertex->instance_count, 2);
  ASSERT_EQ(vertex->property_count, 2);
  EXPECT_EQ(vertex->properties[0]->type_in_file, PLY_FLOAT32);
  EXPECT_EQ(vertex->properties[1]->list_flag, 1);
  EXPECT_EQ(vertex->properties[1]->count_type_in_file, 4);
  EXPECT_EQ(vertex->properties[1]->type_in_file, 3);
  // Nothing has been selected yet, so no property is marked for storing.
  EXPECT_EQ(vertex->stored_flags[0], 0);
  EXPECT_EQ(vertex->other_block_offset, -1);
}

TEST(PlyRead, UnreadableHeadersGiveNull) {
  // Each of these headers is refused. The cases include an empty file, a magic line that is not
  // exactly "ply", a missing or malformed format line, no end_header, element or property lines
  // that lack words, counts below 0 or beyond the int range, and unknown type names.
  const char* const cases[] = {
      "",
      "plyx\nformat ascii 1.0\nend_header\n",
      "\nply\nformat ascii 1.0\nend_header\n",
      "ply\nformat ascii 1.0 extra\nend_header\n",
      "ply\nformat binary 1.0\nend_header\n",
      "ply\nformat ascii\nend_header\n",
      "ply\nelement vertex 1\nend_header\n",  // no format line
      // The file ends before end_header.
      "ply\nformat ascii 1.0\nelement vertex 0\n",
      "ply\nformat binary_little_endian 1.0\nelement e 5\nend_headers\n",
      // Lines that lack the words their keyword needs are refused.
      "ply\nformat ascii 1.0\nelement vertex\nend_header\n",
      "ply\nformat ascii 1.0\nelement vertex -3\nend_header\n",
      "ply\nformat ascii 1.0\nelement vertex 99999999999\nend_header\n",
      "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
      "ply\nformat ascii 1.0\nelement v 1\nproperty float\nend_header\n",
      "ply\nformat ascii 1.0\nelement v 1\nproperty list uchar int\nend_header\n",
      // A type that is none of the sixteen, for a value, a list count or a list item.
      "ply\nformat ascii 1.0\nelement v 1\nproperty quux q\nend_header\n",
      "ply\nformat ascii 1.0\nelement v 1\nproperty list quux int l\nend_header\n",
      "ply\nformat ascii 1.0\nelement v 1\nproperty list uchar integer l\nend_header\n",
      "ply\nformat binary_little_endian 1.0\nelement v 1\nproperty float x\n"
      "property invalid y\nend_header\n",
  };
  for (const char* text : cases) {
    TempDir dir;
    ReadFile read(dir, text);
    EXPECT_EQ(read.file, nullptr) << text;
  }
  int count = 0;
  char** names = nullptr;
  int kind = 0;
  float version = 0;
  // A missing file and a null stream both give null.
  EXPECT_EQ(ply_open_read_file("/no/such/file", &count, &names, &kind, &version), nullptr);
  EXPECT_EQ(ply_read_header(nullptr, &count, &names), nullptr);
}

// In a binary file, each element's count times its smallest row must fit in the bytes left after
// earlier elements. Three floats need 12 bytes, so 11 is refused. A ushort count plus an int8
// needs 3 bytes a row, so 2 rows need 6. Element a takes 2 x 2 = 4 bytes, which leaves b none when
// only 4 are given.
TEST(PlyRead, BinaryCountsTheDataCannotHoldAreRefusedNamingTheElement) {
  // A row takes at least its scalars and its list counts; the elements share
  // the bytes after the header in header order.
  const struct {
    const char* elements;  // the header from the first element line on
    size_t dataBytes;
    const char* refusal;  // the message after the file name; null when read
  } cases[] = {
      {"element v 3\nproperty float x\n", 12, nullptr},
      {"element v 3\nproperty float x\n", 11,
       "element 'v' count 3 needs at least 4 bytes per instance, but only 11 bytes are left for "
       "it"},
      {"element f 2\nproperty list ushort int i\nproperty int8 c\n", 6, nullptr},
      {"element f 2\nproperty list ushort int i\nproperty int8 c\n", 5,
       "element 'f' count 2 needs at least 3 bytes per instance, but only 5 bytes are left for it"},
      {"element a 2\nproperty short s\nelement b 1\nproperty uchar c\n", 5, nullptr},
      {"element a 2\nproperty short s\nelement b 1\nproperty uchar c\n", 4,
       "element 'b' count 1 needs at least 1 bytes per instance, but only 0 bytes are left for it"},
      // An element without properties takes no bytes, whatever its count.
      {"element e 2147483647\nelement v 1\nproperty double d\n", 8, nullptr},
  };
  for (const char* format : {"binary_little_endian", "binary_big_endian"}) {
    for (const auto& c : cases) {
      TempDir dir;
      testing::internal::CaptureStderr();
      // The data section is the given number of zero bytes.
      ReadFile read(dir, std::string("ply\nformat ") + format + " 1.0\n" + c.elements +
                             "end_header\n" + std::string(c.dataBytes, '\0'));
      const std::string message = testing::internal::GetCapturedStderr();
      const std::string context =
          std::string(format) + "\n" + c.elements + std::to_string(c.dataBytes);
      if (c.refusal == nullptr) {
        EXPECT_NE(read.file, nullptr) << context;
        EXPECT_EQ(message, "") << context;
      } else {
        EXPECT_EQ(read.file, nullptr) << context;
        EXPECT_EQ(message, "PLY ERROR: can't read " + dir.File("in.ply") + ": " + c.refusal + "\n")
            << context;
      }
    }
  }
  // A stream the caller opened has no name to give.
  std::string text =
      "ply\nformat binary_little_endian 1.0\nelement v 1\nproperty int x\nend_header\n";
  // The memory stream holds the header and no data bytes, so the one int instance has 0 bytes
  // left.
  FILE* stream = fmemopen(text.data(), text.size(), "rb");
  ASSERT_NE(stream, nullptr);
  int count = 0;
  char** names = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ply_read_header(stream, &count, &names), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PLY ERROR: can't read the PLY stream: element 'v' count 1 needs at least 4 bytes per "
            "instance, but only 0 bytes are left for it\n");
  fclose(stream);
}

// The comment is 10000 bytes, and the instance line holds 250 values of 7 digits each. Both must
// come back whole.
TEST(PlyRead, LinesOfAnyLengthAreReadWhole) {
  // A comment and a text instance far beyond 4096 bytes.
  const std::string comment(10000, 'c');
  std::string values = "250";
  for (int k = 0; k < 250; ++k) values += " " + std::to_string(1000000 + k);
  TempDir dir;
  ReadFile read(dir, "ply\nformat ascii 1.0\ncomment " + comment +
                         "\nelement f 1\nproperty list uchar int i\nend_header\n" + values);
  ASSERT_NE(read.file, nullptr);
  int count = 0;
  // The char pointer is compared with the string's contents.
  EXPECT_EQ(ply_comment_lines(read.file, &count)[0], comment);
  struct Face {
    unsigned char n;
    int* items;
  } face{};
  const PlyPropertyRecord wanted =
      List("i", 0, PLY_UCHAR, offsetof(Face, n), 0, PLY_INT, offsetof(Face, items));
  ply_select_property(read.file, "f", &wanted);
  ply_get_element(read.file, &face);  // the last line has no line feed
  ASSERT_EQ(face.n, 250);
  for (int k = 0; k < 250; ++k) EXPECT_EQ(face.items[k], 1000000 + k);
  free(face.items);
}

// ply_get_ascii_item parses a word as the given type, then derives the three forms. Out-of-range
// text clamps: 99999999999 as uint32 gives 4294967295 and as int gives 2147483647. "-1" as uint
// wraps to 4294967295, 2.75 truncates to 2, and -1e300 gives the smallest int with an unsigned
// form of 0.
TEST(PlyRead, TextValuesCoverTheirTypesRange) {
  const struct {
    const char* word;
    int type;
    int intForm;
    unsigned unsignedForm;
    double doubleForm;
  } cases[] = {
      {"4000000000", PLY_UINT, static_cast<int>(4000000000u), 4000000000u, 4e9},
      {"99999999999", PLY_UINT32, -1, 4294967295u, 4294967295.0},
      {"-1", PLY_UINT, -1, 0xFFFFFFFFu, 4294967295.0},
      {"99999999999", PLY_INT, 2147483647, 2147483647u, 2147483647.0},
      {"-7", PLY_CHAR, -7, static_cast<unsigned>(-7), -7.0},
      {"2.75", PLY_FLOAT, 2, 2u, 2.75},
      {"-1e300", PLY_FLOAT64, -2147483647 - 1, 0u, -1e300},
  };
  for (const auto& c : cases) {
    int i = 0;
    unsigned u = 0;
    double d = 0;
    get_ascii_item(c.word, c.type, &i, &u, &d);
    EXPECT_EQ(i, c.intForm) << c.word << " " << ply_type_names[c.type];
    EXPECT_EQ(u, c.unsignedForm) << c.word << " " << ply_type_names[c.type];
    EXPECT_EQ(d, c.doubleForm) << c.word << " " << ply_type_names[c.type];
  }
}

// Words are runs of bytes other than blanks, tabs, CR and LF. They point into the line that the
// call returns through its last argument. At the end of the stream the result is null, the count 0
// and the line null.
TEST(PlyRead, LineWordsAreRunsOfNonBlankBytes) {
  TempDir dir;
  const std::string path = dir.Write("w.txt", " a\tbb  c\r\nlast  word");
  FILE* stream = fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  int count = 0;
  char* line = nullptr;
  char** words = ply_read_line_words(stream, &count, &line);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(words[0], "a");
  EXPECT_STREQ(words[1], "bb");
  EXPECT_STREQ(words[2], "c");
  // The tab and the CR have become blanks, and the line feed is gone.
  EXPECT_STREQ(line, " a bb  c ");
  free(words);
  words = ply_read_line_words(stream, &count, &line);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(words[1], "word");
  EXPECT_STREQ(line, "last  word");
  free(words);
  EXPECT_EQ(ply_read_line_words(stream, &count, &line), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(line, nullptr);
  fclose(stream);
}

// A wanted property the file lacks only draws a warning, and its field keeps 0. An unknown element
// prints a message without ending the process.
TEST(PlyRead, MissingWantedPropertyWarnsAndReadingGoesOn) {
  TempDir dir;
  ReadFile read(dir,
                "ply\nformat ascii 1.0\nelement v 1\nproperty int a\nproperty int b\n"
                "end_header\n1 2\n");
  ASSERT_NE(read.file, nullptr);
  int values[2] = {0, 0};
  const PlyPropertyRecord wanted[] = {Scalar("b", 0, PLY_INT, 0), Scalar("z", 0, PLY_INT, 4)};
  testing::internal::CaptureStderr();
  ply_select_properties(read.file, "v", 2, wanted);
  ply_select_properties(read.file, "w", 2, wanted);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning:  Can't find property 'z' in element 'v'\n"
            "ply_select_properties: can't find element 'w'\n");
  ply_get_element(read.file, values);
  EXPECT_EQ(values[0], 2);
  EXPECT_EQ(values[1], 0);
}

// A property whose list shape differs between file and caller is not selected, and a warning names
// it. Its fields stay zero and null. In "2 5 6 7 8" the list takes 2, 5 and 6, a is 7 and b is 8.
TEST(PlyRead, PropertiesDescribedWithTheOtherShapeAreNotSelected) {
  TempDir dir;
  ReadFile read(dir,
                "ply\nformat ascii 1.0\nelement v 1\nproperty list uchar int l\nproperty int a\n"
                "property int b\nend_header\n2 5 6 7 8\n");
  ASSERT_NE(read.file, nullptr);
  struct Caller {
    int a;
    int b;
    unsigned char n;
    int* items;
  } caller{};
  const PlyPropertyRecord wanted[] = {
      Scalar("l", 0, PLY_INT, offsetof(Caller, a)),  // a list in the file
      List("a", 0, PLY_UCHAR, offsetof(Caller, n), 0, PLY_INT, offsetof(Caller, items)),
      Scalar("b", 0, PLY_INT, offsetof(Caller, b))};
  testing::internal::CaptureStderr();
  ply_select_properties(read.file, "v", 3, wanted);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning:  Property 'l' in element 'v' is a list in the file but a scalar in the "
            "caller's description\n"
            "Warning:  Property 'a' in element 'v' is a scalar in the file but a list in the "
            "caller's description\n");
  ply_get_element(read.file, &caller);
  EXPECT_EQ(caller.a, 0);
  EXPECT_EQ(caller.n, 0);
  EXPECT_EQ(caller.items, nullptr);
  EXPECT_EQ(caller.b, 8);
}

TEST(PlyRead, OtherPropertiesLieAtMultiplesOfTheirSize) {
  TempDir dir;
  ReadFile read(dir,
                "ply\nformat binary_big_endian 1.0\nelement v 1\nproperty uchar a\n"
                "property double b\nproperty list uchar int c\nproperty short d\n"
                "property float x\nend_header\n" +
                    Bytes{{}, true}
                        .put<uint8_t>(9)
                        .put<double>(-0.5)
                        .put<uint8_t>(2)
                        .put<int32_t>(300)
                        .put<int32_t>(-1)
                        .put<int16_t>(-2)
                        .put<float>(4.5f)
                        .data);
  ASSERT_NE(read.file, nullptr);
  struct Caller {
    float x;
    char* other;
  } caller{};
  const PlyPropertyRecord wanted = Scalar("x", 0, PLY_FLOAT, offsetof(Caller, x));
  ply_select_property(read.file, "v", &wanted);
  // For each instance, the library stores at this offset in the caller's record a pointer to a new
  // block that holds the unselected properties.
  PlyOtherPropertiesRecord* other =
      ply_get_other_properties(read.file, "v", static_cast<int>(offsetof(Caller, other)));
  ASSERT_NE(other, nullptr);
  // 8-byte pass: b, c's item pointer; 2-byte pass: d; 1-byte pass: a, c's count.
  EXPECT_EQ(other->block_size, 20);
  ASSERT_EQ(other->property_count, 4);
  EXPECT_STREQ(other->properties[0]->name, "a");
  // Property a is one byte after d's two bytes, which end at 18. c's count follows at 19, giving
  // 20 in all.
  EXPECT_EQ(other->properties[0]->value_offset, 18);
  EXPECT_EQ(other->properties[1]->value_offset, 0);
  EXPECT_EQ(other->properties[2]->value_offset, 8);
  EXPECT_EQ(other->properties[2]->count_field_offset, 19);
  EXPECT_EQ(other->properties[3]->value_offset, 16);

  // The read fills x, then points other at a block whose list pointer is a separate array. Both
  // are freed by the caller.
  ply_get_element(read.file, &caller);
  EXPECT_EQ(caller.x, 4.5f);
  ASSERT_NE(caller.other, nullptr);
  double b;
  memcpy(&b, caller.other, 8);
  EXPECT_EQ(b, -0.5);
  int* items;
  memcpy(&items, caller.other + 8, sizeof(items));
  EXPECT_EQ(items[0], 300);
  EXPECT_EQ(items[1], -1);
  short d;
  memcpy(&d, caller.other + 16, 2);
  EXPECT_EQ(d, -2);
  EXPECT_EQ(caller.other[18], 9);
  EXPECT_EQ(caller.other[19], 2);
  free(items);
  free(caller.other);

  testing::internal::CaptureStderr();
  EXPECT_EQ(ply_get_other_properties(read.file, "w", 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ply_get_other_properties: Can't find element 'w'\n");
}

// ply_get_other_element reads the remaining instances of an element and keeps them. Written again,
// they produce the same header lines and values in the writer's text form.
TEST(PlyRead, KeptElementsAreWrittenAgainUnchanged) {
  TempDir dir;
  ReadFile read(dir,
                "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                "element face 3\nproperty list uchar int vertex_indices\nproperty uchar flag\n"
                "end_header\n0.5\n1.5\n3 0 1 2 7\n0 8\n2 1 0 9\n");
  ASSERT_NE(read.file, nullptr);
  const PlyPropertyRecord x = Scalar("x", 0, PLY_FLOAT, 0);
  ply_select_property(read.file, "vertex", &x);
  float vertices[2];
  ply_get_element(read.file, &vertices[0]);
  ply_get_element(read.file, &vertices[1]);
  // Selecting a property of a kept element must not write into the small
  // instance records.
  const PlyPropertyRecord flag = Scalar("flag", 0, PLY_INT, 4);
  ply_select_property(read.file, "face", &flag);
  // The list holds one entry for the kept element, with its three instances.
  PlyOtherElementList* kept = ply_get_other_element(read.file, "face", 3);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->entry_count, 1);
  EXPECT_EQ(kept->entries[0].instance_count, 3);

  const char* const names[] = {"vertex"};
  PlyFileRecord* out = ply_open_write_file(dir.File("out").c_str(), 1, names, PLY_ASCII, nullptr);
  ASSERT_NE(out, nullptr);
  ply_element_count(out, "vertex", 2);
  const PlyPropertyRecord xOut = Scalar("x", PLY_FLOAT, PLY_FLOAT, 0);
  ply_describe_property(out, "vertex", &xOut);
  // Describing the kept list adds the face element to the header after vertex. After the release
  // and the input's close below, the writer still produces the face instances.
  ply_describe_other_element_list(out, kept);
  ply_release_other_elements(kept);
  ply_header_complete(out);
  ply_elements_setup(out, "vertex");
  ply_write_element(out, &vertices[0]);
  ply_write_element(out, &vertices[1]);
  ply_close_file(read.file);  // the written file still holds the kept list
  // Clearing the pointer keeps the destructor from closing the same record a second time.
  read.file = nullptr;
  // The kept instances are written after the described elements, each value followed by a blank.
  ply_write_other_elements(out);
  ply_close_file(out);
  EXPECT_EQ(ReadWholeFile(dir.File("out.ply")),
            "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
            "element face 3\nproperty list uchar int vertex_indices\nproperty uchar flag\n"
            "end_header\n0.5 \n1.5 \n3 0 1 2 7 \n0 8 \n2 1 0 9 \n");
}

// The other-properties record and the kept list are both used after the input is closed and its
// ReadFile destroyed.
TEST(PlyRead, KeptRecordsOutliveTheFileTheyWereReadFrom) {
  TempDir dir;
  struct Vertex {
    float x;
    char* other;
  } vertices[2]{};
  PlyOtherPropertiesRecord* other = nullptr;
  PlyOtherElementList* kept = nullptr;
  {
    ReadFile read(dir,
                  "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty int tag\n"
                  "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                  "0.5 7\n1.5 8\n3 0 1 1\n2 1 0\n");
    ASSERT_NE(read.file, nullptr);
    const PlyPropertyRecord x = Scalar("x", 0, PLY_FLOAT, offsetof(Vertex, x));
    ply_select_property(read.file, "vertex", &x);
    // The unselected tag goes into a block for each vertex.
    other = ply_get_other_properties(read.file, "vertex", static_cast<int>(offsetof(Vertex, other)));
    ply_get_element(read.file, &vertices[0]);
    ply_get_element(read.file, &vertices[1]);
    kept = ply_get_other_element(read.file, "face", 2);
  }  // the input is closed before anything is described from it

  const char* const names[] = {"vertex"};
  PlyFileRecord* out = ply_open_write_file(dir.File("out").c_str(), 1, names, PLY_ASCII, nullptr);
  ASSERT_NE(out, nullptr);
  ply_element_count(out, "vertex", 2);
  const PlyPropertyRecord xOut = Scalar("x", PLY_FLOAT, PLY_FLOAT, offsetof(Vertex, x));
  ply_describe_property(out, "vertex", &xOut);
  // This adds tag to the vertex header after x and takes its values from each record's block at
  // that offset.
  ply_describe_other_properties(out, other, static_cast<int>(offsetof(Vertex, other)));
  ply_describe_other_element_list(out, kept);
  ply_release_other_elements(kept);
  ply_header_complete(out);
  ply_elements_setup(out, "vertex");
  ply_write_element(out, &vertices[0]);
  ply_write_element(out, &vertices[1]);
  ply_write_other_elements(out);
  // A close with every byte written returns 1.
  EXPECT_EQ(ply_close_file(out), 1);
  free(vertices[0].other);
  free(vertices[1].other);
  EXPECT_EQ(ReadWholeFile(dir.File("out.ply")),
            "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty int tag\n"
            "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
            "0.5 7 \n1.5 8 \n3 0 1 1 \n2 1 0 \n");
}

TEST(PlyRead, ElementsWithoutPropertiesAreKeptByTheirCountAlone) {
  // The element before "v" takes no bytes in a binary file and an empty line
  // per instance in a text file; written again, it gives the same.
  const struct {
    int kind;
    const char* format;
    std::string data;
    const char* keptData;
  } cases[] = {
      {PLY_BINARY_LE, "binary_little_endian", Bytes{}.put<float>(0.5f).put<float>(1.5f).data, ""},
      {PLY_ASCII, "ascii", "\n\n\n0.5\n1.5\n", "\n\n\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ReadFile read(dir, std::string("ply\nformat ") + c.format +
                           " 1.0\nelement e 3\nelement v 2\nproperty float x\nend_header\n" +
                           c.data);
    ASSERT_NE(read.file, nullptr) << c.format;
    // With no properties, the three instances are kept as a count alone and no instance records
    // are made.
    PlyOtherElementList* kept = ply_get_other_element(read.file, "e", 3);
    ASSERT_EQ(kept->entry_count, 1);
    EXPECT_EQ(kept->entries[0].instance_count, 3) << c.format;
    EXPECT_EQ(kept->entries[0].instance_records, nullptr) << c.format;
    const PlyPropertyRecord x = Scalar("x", 0, PLY_FLOAT, 0);
    ply_select_property(read.file, "v", &x);
    float vertices[2] = {0, 0};
    ply_get_element(read.file, &vertices[0]);
    ply_get_element(read.file, &vertices[1]);
    EXPECT_EQ(vertices[0], 0.5f) << c.format;
    EXPECT_EQ(vertices[1], 1.5f) << c.format;

    // The output names no elements of its own; its only element is the kept list.
    PlyFileRecord* out = ply_open_write_file(dir.File("out").c_str(), 0, nullptr, c.kind, nullptr);
    ASSERT_NE(out, nullptr);
    ply_describe_other_element_list(out, kept);
    ply_header_complete(out);
    ply_write_other_elements(out);
    EXPECT_EQ(ply_close_file(out), 1);
    EXPECT_EQ(
        ReadWholeFile(dir.File("out.ply")),
        std::string("ply\nformat ") + c.format + " 1.0\nelement e 3\nend_header\n" + c.keptData);
  }
}

// A big-endian file read on this little-endian host gives back exactly the values written.
TEST(PlyRead, BinaryFromTheOtherByteOrderReadsTheSameValues) {
  TempDir dir;
  ReadFile read(dir, std::string("ply\nformat binary_big_endian 1.0\n") + kSampleHeaderTail +
                         SampleBody(true));
  ASSERT_NE(read.file, nullptr);
  std::vector<PlyPropertyRecord> wanted = kSampleProperties;
  ply_select_properties(read.file, "sample", static_cast<int>(wanted.size()), wanted.data());
  SampleRecord record{};
  ply_get_element(read.file, &record);
  EXPECT_EQ(record.c, -2);
  EXPECT_EQ(record.s, -300);
  EXPECT_EQ(record.u, 4000000000u);
  EXPECT_EQ(record.f, 0.5f);
  EXPECT_EQ(record.d, -2.25);
  ASSERT_EQ(record.count, 3);
  EXPECT_EQ(record.items[2], 70000);
  free(record.items);
}

TEST(PlyRead, BinaryThroughAPipeGivesTheValuesReadFromTheFile) {
  // A pipe cannot seek, so the header's counts are not checked against the
  // data's size; the values must come all the same.
  auto readInstances = [](PlyFileRecord* file) {
    std::vector<PlyPropertyRecord> wanted = kSampleProperties;
    ply_select_properties(file, "sample", static_cast<int>(wanted.size()), wanted.data());
    std::vector<SampleRecord> records(2);
    for (SampleRecord& record : records) ply_get_element(file, &record);
    return records;
  };
  for (int kind : {PLY_BINARY_LE, PLY_BINARY_BE}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::string bytes = WriteSampleFile(dir, kind, "sample");
    // The same bytes read from a file give the values the pipe must match.
    const ReadFile fromFile(dir, bytes);
    ASSERT_NE(fromFile.file, nullptr);
    const std::vector<SampleRecord> expected = readInstances(fromFile.file);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_LT(bytes.size(), 4096u);  // the whole file fits in the pipe
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    FILE* stream = fdopen(ends[0], "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(lseek(ends[0], 0, SEEK_CUR), -1);  // no seeking
    int elementCount = 0;
    char** names = nullptr;
    PlyFileRecord* fromPipe = ply_read_header(stream, &elementCount, &names);
    ASSERT_NE(fromPipe, nullptr);
    ply_free_element_names(elementCount, names);
    const std::vector<SampleRecord> got = readInstances(fromPipe);
    ply_close_file(fromPipe);

    for (size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got[k].c, expected[k].c);
      EXPECT_EQ(got[k].s, expected[k].s);
      EXPECT_EQ(got[k].u, expected[k].u);
      EXPECT_EQ(got[k].f, expected[k].f);
      EXPECT_EQ(got[k].d, expected[k].d);
      ASSERT_EQ(got[k].count, expected[k].count);
      for (int i = 0; i < got[k].count; ++i) EXPECT_EQ(got[k].items[i], expected[k].items[i]);
      free(got[k].items);
      free(expected[k].items);
    }
    EXPECT_EQ(got[0].u, 4000000000u);  // the file's values, not zeros on both sides
    EXPECT_EQ(got[0].count, 3);
  }
}

// Opens a file and reads one instance of "v" with its list "l"; only for
// death tests, so what it opens stays held in globals.
char** gElementNames = nullptr;
// The global record that ReadFirstInstance fills: the list count, then its items.
struct ListRecord {
  int n;
  int* items;
} gRecord;

// Nothing is checked or freed here. Each death test expects its process to end inside one of these
// calls.
void ReadFirstInstance(const std::string& text) {
  FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  int count = 0;
  gOpenFile = ply_read_header(stream, &count, &gElementNames);
  const PlyPropertyRecord wanted =
      List("l", 0, PLY_INT, offsetof(ListRecord, n), 0, PLY_INT, offsetof(ListRecord, items));
  ply_select_property(gOpenFile, "v", &wanted);
  ply_get_element(gOpenFile, &gRecord);
}

// One binary instance whose list has an int count and int items.
const char kBinaryListHeader[] =
    "ply\nformat binary_little_endian 1.0\nelement v 1\nproperty list int int l\nend_header\n";

// Text with no instances ends at the end of the file, three claimed items with two given run
// short, and a negative count is refused. All of these exit with 255. The binary case claims 3
// items but holds one, so the short read exits with 1.
TEST(PlyReadDeathTest, BadInstancesEndTheProcessBeforeReadingPastTheData) {
  const std::string textHeader =
      "ply\nformat ascii 1.0\nelement v 2\nproperty list int int l\nend_header\n";
  const std::string binaryHeader = kBinaryListHeader;
  const struct {
    std::string text;
    int exitCode;
    const char* message;
  } cases[] = {
      {textHeader, 255, "ply_get_element: unexpected end of file"},
      {textHeader + "3 1 2\n", 255, "ply_get_element: too few values in element 'v'"},
      {textHeader + "-2 1 2\n", 255, "ply_get_element: bad list count = -2"},
      {binaryHeader + Bytes{}.put<int32_t>(3).put<int32_t>(5).data, 1,
       "PLY ERROR: fread\\(\\) failed -- aborting."},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(ReadFirstInstance(c.text), testing::ExitedWithCode(c.exitCode), c.message)
        << c.text;
  const std::string text = textHeader + "1 1\n";
  EXPECT_EXIT(
      {
        ReadFirstInstance(text);
        ply_get_other_element(gOpenFile, "w", 1);
      },
      testing::ExitedWithCode(255), "ply_get_other_element: can't find element 'w'");
  EXPECT_EXIT(store_item(nullptr, 17, 0, 0, 0), testing::ExitedWithCode(255),
              "store_item: bad type = 17");
}

TEST(PlyReadDeathTest, ClaimedListCountsAreNotAllocatedUpFront) {
  // The child starts afresh with an allocation ceiling far below the 8 GB
  // that the claimed count would take.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The option is appended to any options already set, and the old value is restored after the
  // test.
  const char* previous = getenv("ASAN_OPTIONS");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("ASAN_OPTIONS",
         (saved + (saved.empty() ? "" : ":") + "max_allocation_size_mb=256").c_str(), 1);
  // Two thousand million int items would take 8 GB. The read must end at the short data before
  // anything near that size is requested.
  const std::string text =
      kBinaryListHeader + Bytes{}.put<int32_t>(2000000000).put<int32_t>(5).data;
  EXPECT_EXIT(ReadFirstInstance(text), testing::ExitedWithCode(1),
              "PLY ERROR: fread\\(\\) failed -- aborting.");
  if (previous != nullptr)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

namespace {

// Bytes asked of the heap since the budget was armed; beyond the budget the
// child ends at once with kOverBudget.
constexpr int kOverBudget = 3;
// Set by ArmHeapBudget. It is reset to -1 before the child prints, so printing is not counted.
long long gHeapBudget = -1;  // -1: not armed

#ifdef RECON_TEST_ASAN
// The sum of every size requested since arming. Releases are not subtracted, so this is a total,
// not live use.
long long gHeapAsked = 0;

void CountHeapRequest(const volatile void*, size_t size) {
  if (gHeapBudget < 0) return;
  gHeapAsked += static_cast<long long>(size);
  // _Exit ends the child at once, without exit handlers or flushing streams.
  if (gHeapAsked > gHeapBudget) std::_Exit(kOverBudget);
}
// Releases are passed over, since only requests count toward the budget.
void IgnoreHeapRelease(const volatile void*) {}
#endif

// Holds the rest of a child process to the budget. The sanitizer reserves
// far more address space than any useful limit, so under it every request
// is counted; without it the address space is limited to 1 GiB instead.
bool ArmHeapBudget(long long bytes) {
#ifdef RECON_TEST_ASAN
  if (__sanitizer_install_malloc_and_free_hooks(CountHeapRequest, IgnoreHeapRelease) == 0)
    return false;
  gHeapAsked = 0;
  gHeapBudget = bytes;
  return true;
#else
  (void)bytes;
  // Without the sanitizer hooks, requests cannot be counted, so the whole process is limited to 1
  // GiB of address space.
  return LimitAddressSpace(std::uint64_t(1) << 30);
#endif
}

// In a child held to the budget: reads the header of the file, keeps its
// first element whole and writes it again to /dev/null. Prints "refused" or
// the kept count and whether instance records were made.
ProgramResult KeepFirstElementOnABudget(const std::string& path, long long budget) {
  // RunInChild runs the lambda in a child process. The test compares the child's exit code and
  // printed text.
  return RunInChild([&] {
    // Buffers of our own, so that stdio asks nothing of the heap.
    static char inBuffer[4096];
    static char outBuffer[4096];
    FILE* in = fopen(path.c_str(), "rb");
    FILE* out = fopen("/dev/null", "wb");
    // The buffers are set before the budget is armed. Code 2 marks a setup failure, apart from 0,
    // 1 and kOverBudget.
    if (in == nullptr || out == nullptr || setvbuf(in, inBuffer, _IOFBF, sizeof inBuffer) != 0 ||
        setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer) != 0 || !ArmHeapBudget(budget))
      return 2;
    int count = 0;
    char** names = nullptr;
    PlyFileRecord* file = ply_read_header(in, &count, &names);
    if (file == nullptr) {
      // The budget is disarmed before printf, which writes through stdout and has no buffer of its
      // own here.
      gHeapBudget = -1;
      printf("refused\n");
      return 0;
    }
    int instances = 0;
    int properties = 0;
    // The description is asked for only to learn the instance count. Its copies are freed at once.
    ply_free_property_copies(properties,
                             ply_element_description(file, names[0], &instances, &properties));
    // All instances of the first element are kept and then written with the input's kind to
    // /dev/null.
    PlyOtherElementList* kept = ply_get_other_element(file, names[0], instances);
    PlyFileRecord* copy = ply_start_write(out, 0, nullptr, file->file_kind);
    ply_describe_other_element_list(copy, kept);
    ply_header_complete(copy);
    ply_write_other_elements(copy);
    const int closed = ply_close_file(copy);
    ply_close_file(file);
    gHeapBudget = -1;
    // The line shows whether instance records were made, so an element without properties can be
    // seen to keep only its count.
    printf("kept %d, %s, closed %d\n", kept->entries[0].instance_count,
           kept->entries[0].instance_records != nullptr ? "records" : "no records", closed);
    return 0;
  });
}

}  // namespace

// Counts up to 2147483647 on an element without properties are kept with no records, while
// 2147483648 and -1 are refused. In little-endian order, 999999999 floats with 4 bytes of data are
// refused. The big-endian case gives v one instance, so its 4 bytes suffice and the empty element
// takes none. A huge list count ends at the short read with code 1.
TEST(PlyRead, FilesOfAFewBytesNeverSizeLargeAllocations) {
  const std::string le = "ply\nformat binary_little_endian 1.0\n";
  const struct {
    std::string text;
    const char* result;
    int exitCode = 0;
  } cases[] = {
      {le + "element e 999999999\nend_header\n", "kept 999999999, no records, closed 1\n"},
      {le + "element e 2147483647\nend_header\n", "kept 2147483647, no records, closed 1\n"},
      {le + "element e 2147483648\nend_header\n", "refused\n"},
      {le + "element e -1\nend_header\n", "refused\n"},
      {le + "element e 999999999\nelement v 999999999\nproperty float x\nend_header\n" +
           Bytes{}.put<float>(1).data,
       "PLY ERROR: can't read the PLY stream: element 'v' count 999999999 needs at least 4 bytes "
       "per instance, but only 4 bytes are left for it\nrefused\n"},
      {"ply\nformat binary_big_endian 1.0\nelement e 999999999\nelement v 1\nproperty float x\n"
       "end_header\n" +
           Bytes{}.put<float>(1).data,
       "kept 999999999, no records, closed 1\n"},
      // A list count that the file's bytes can't hold ends at the short read.
      {le + "element f 1\nproperty list int double v\nend_header\n" +
           Bytes{}.put<std::int32_t>(2147483647).data,
       "PLY ERROR: fread() failed -- aborting.\n", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.Write("small.ply", c.text);
    // A small multiple of the file's size (the library asks for about 13
    // times the 67 bytes of the first file).
    const long long budget = 32 * static_cast<long long>(c.text.size());
    const ProgramResult child = KeepFirstElementOnABudget(path, budget);
    // An exit code of kOverBudget means the library's requests summed past the budget.
    EXPECT_NE(child.exitCode, kOverBudget) << "more than " << budget << " bytes asked for\n"
                                           << c.text;
    EXPECT_EQ(child.exitCode, c.exitCode) << c.text;
    EXPECT_EQ(child.output, c.result) << c.text;
  }
}
