/*
 * Checks the raw map helpers: writing a VurImage to a raw file with no header, and reading it back
 * as floats or bytes, with a flag that shows whether the whole map was there. Each test builds its
 * files in a TempDir. Readers and IncompleteMapText are checked on files that are missing, cut
 * short or refused by the system. Other tests cover clamped readers, conversion to and from
 * IplImage, colour image loading with its failure text, and writing over a symbolic link or a
 * directory.
 */
#include "RawMap.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>

#include "support/TempDir.h"
#include "support/UnreadableFile.h"

using namespace Qel_Sorvanta;

// Values start at -0.004 and rise by 0.001 per pixel, so no two pixels match and a misplaced read
// would show.
TEST(RawMap, FloatMapRoundTripsAndHoldsNothingElse) {
  TempDir dir;
  VurImage<float> map(5, 3, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) map.At(x, y) = 0.001f * (y * 5 + x) - 0.004f;
  const std::string path = dir.File("_DspMap7.raw");
  ASSERT_TRUE(WriteRaw(map, path));
  const std::string bytes = ReadWholeFile(path);
  // 5 x 3 floats at 4 bytes each is exactly 60 bytes, so float rows carry no padding and the file
  // has no header.
  ASSERT_EQ(bytes.size(), 4u * 5 * 3);
  float value;
  // Pixel (1, 2) is float number 2*5+1 = 11, at byte offset 44, which shows the file is stored row
  // by row.
  std::memcpy(&value, bytes.data() + 4 * (2 * 5 + 1), 4);
  EXPECT_EQ(value, map.GetPixel(1, 2));
  bool complete = false;
  const VurImage<float> back = ReadFloatRaw(5, 3, path, &complete);
  EXPECT_TRUE(complete);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(back.GetPixel(x, y), map.GetPixel(x, y));
}

// Byte rows are padded to a multiple of 4 bytes. Width 3 becomes a 4-byte row, so 2 rows take 8
// bytes. Pixel (2, 1) sits at offset 1*4+2 = 6, and pad bytes 3 and 7 stay zero.
TEST(RawMap, ByteMapRowsArePadded) {
  TempDir dir;
  VurImage<unsigned char> mask(3, 2, 1);
  mask.At(2, 1) = 200;
  const std::string path = dir.File("_VldMsk0.raw");
  ASSERT_TRUE(WriteRaw(mask, path));
  const std::string bytes = ReadWholeFile(path);
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[6]), 200);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_EQ(ReadByteRaw(3, 2, path).GetPixel(2, 1), 200);
  // Width 641 rounds up to 644 bytes per row.
  VurImage<unsigned char> wide(641, 2, 1);
  ASSERT_TRUE(WriteRaw(wide, dir.File("wide.raw")));
  EXPECT_EQ(ReadWholeFile(dir.File("wide.raw")).size(), 644u * 2);
}

// A missing file gives an empty image and clears the flag. A file one float short still gives a
// valid image, with the flag false. A file longer than needed counts as complete. Writing into a
// folder that does not exist fails.
TEST(RawMap, MissingAndShortFiles) {
  TempDir dir;
  bool complete = true;
  const VurImage<float> missing = ReadFloatRaw(4, 4, dir.File("absent.raw"), &complete);
  EXPECT_FALSE(complete);
  EXPECT_FALSE(missing.Data());
  EXPECT_EQ(missing.Width(), 0);
  EXPECT_EQ(missing.ByteSize(), 0);
  dir.Write("short.raw", std::string(4 * 15, '\0'));
  const VurImage<float> partial = ReadFloatRaw(4, 4, dir.File("short.raw"), &complete);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(partial.IsValid());
  dir.Write("long.raw", std::string(4 * 17, '\0'));
  ReadFloatRaw(4, 4, dir.File("long.raw"), &complete);
  EXPECT_TRUE(complete);
  EXPECT_FALSE(WriteRaw(VurImage<float>(2, 2, 1), dir.File("missing/folder.raw")));
}

// IncompleteMapText is given only validity and the short-map wording, yet must return the system's
// reason. So it draws on the most recent read, for float and byte readers alike.
TEST(RawMap, MapReadsTheSystemRefusesAreNotTakenForShortMaps) {
  TempDir dir;
  const std::vector<UnreadableFile> files = MakeUnreadableFiles(dir.Path(), "_DspMap0.raw");
  ASSERT_FALSE(files.empty());
  for (const UnreadableFile& file : files) {
    SCOPED_TRACE(file.kind);
    const std::string expected = " can't be read: " + file.reason + "; it must hold ";
    bool complete = true;
    const VurImage<float> floats = ReadFloatRaw(4, 4, file.path, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(IncompleteMapText(floats.IsValid(), " holds fewer than "), expected);
    complete = true;
    const VurImage<unsigned char> bytes = ReadByteRaw(4, 4, file.path, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(IncompleteMapText(bytes.IsValid(), " is shorter than "), expected);
  }
  // The same calls on a map cut short and on a missing one.
  bool complete = true;
  // A short file gives a valid image and the short wording unchanged. A missing file gives an
  // invalid image and the missing wording.
  const VurImage<float> partial =
      ReadFloatRaw(4, 4, dir.Write("short.raw", std::string(4 * 15, '\0')), &complete);
  EXPECT_FALSE(complete);
  EXPECT_EQ(IncompleteMapText(partial.IsValid(), " holds fewer than "), " holds fewer than ");
  const VurImage<float> missing = ReadFloatRaw(4, 4, dir.File("absent.raw"), &complete);
  EXPECT_EQ(IncompleteMapText(missing.IsValid(), " holds fewer than "),
            " is missing; it must hold ");
}

// Values outside the bounds are pulled onto them: -1, 0.5, 9 in [0, 1] read as 0, 0.5, 1, and
// bytes 5, 100, 250 in [10, 200] read as 10, 100, 200.
TEST(RawMap, ClampedReaders) {
  TempDir dir;
  VurImage<float> map(3, 1, 1);
  map.At(0, 0) = -1, map.At(1, 0) = 0.5f, map.At(2, 0) = 9;
  ASSERT_TRUE(WriteRaw(map, dir.File("f.raw")));
  const VurImage<float> clamped = ReadFloatRawClamped(3, 1, dir.File("f.raw"), 0, 1);
  EXPECT_EQ(clamped.GetPixel(0, 0), 0);
  EXPECT_EQ(clamped.GetPixel(1, 0), 0.5f);
  EXPECT_EQ(clamped.GetPixel(2, 0), 1);
  VurImage<unsigned char> bytes(3, 1, 1);
  bytes.At(0, 0) = 5, bytes.At(1, 0) = 100, bytes.At(2, 0) = 250;
  ASSERT_TRUE(WriteRaw(bytes, dir.File("b.raw")));
  const VurImage<unsigned char> clampedBytes = ReadByteRawClamped(3, 1, dir.File("b.raw"), 10, 200);
  EXPECT_EQ(clampedBytes.GetPixel(0, 0), 10);
  EXPECT_EQ(clampedBytes.GetPixel(1, 0), 100);
  EXPECT_EQ(clampedBytes.GetPixel(2, 0), 200);
}

// OpenCV's pad bytes are filled with 77 so any padding copied across would show. Pixel (4, 1)
// holds 10*1+4 = 14.
TEST(RawMap, IplImageConversionCopiesOnlyPixelBytes) {
  EXPECT_FALSE(FromIplImage(nullptr).IsValid());
  EXPECT_EQ(ToIplImage(VurImage<unsigned char>()), nullptr);
  // Width 5 with 1 channel: OpenCV pads rows to 8 bytes.
  IplImage* record = cvCreateImage(cvSize(5, 2), IPL_DEPTH_8U, 1);
  ASSERT_GT(record->widthStep, 5);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < record->widthStep; ++i)
      record->imageData[y * record->widthStep + i] = static_cast<char>(i < 5 ? 10 * y + i : 77);
  const VurImage<unsigned char> image = FromIplImage(record);
  // The record is released before the image is read, so the VurImage must hold pixels of its own.
  cvReleaseImage(&record);
  ASSERT_EQ(image.Width(), 5);
  EXPECT_EQ(image.GetPixel(4, 1), 14);
  EXPECT_EQ(image.Data()[5], 0);  // OpenCV's padding is not copied into ours
  IplImage* back = ToIplImage(image);
  ASSERT_NE(back, nullptr);
  // Converting back lays pixel (3, 1) at widthStep + 3 in OpenCV's padded rows, with value 13.
  EXPECT_EQ(static_cast<unsigned char>(back->imageData[back->widthStep + 3]), 13);
  cvReleaseImage(&back);
}

// A one-channel PNG loads as three channels, each equal to 40*y + x. Five 3-byte pixels make 15
// bytes, padded to a stride of 16.
TEST(RawMap, GreyPngLoadsAsThreeEqualChannels) {
  TempDir dir;
  cv::Mat grey(3, 5, CV_8UC1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) grey.at<unsigned char>(y, x) = static_cast<unsigned char>(40 * y + x);
  ASSERT_TRUE(cv::imwrite(dir.File("grey.png"), grey));
  const VurImage<unsigned char> image = LoadColorImage(dir.File("grey.png"));
  ASSERT_EQ(image.Channels(), 3);
  ASSERT_EQ(image.Width(), 5);
  ASSERT_EQ(image.Height(), 3);
  EXPECT_EQ(image.RowStride(), 16);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(image.GetPixel(x, y, c), 40 * y + x);

  // A one-pixel colour PNG keeps OpenCV's blue, green, red order in the loaded channels.
  cv::Mat colour(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));  // blue, green, red
  ASSERT_TRUE(cv::imwrite(dir.File("colour.png"), colour));
  const VurImage<unsigned char> bgr = LoadColorImage(dir.File("colour.png"));
  EXPECT_EQ(bgr.GetPixel(0, 0, 0), 1);
  EXPECT_EQ(bgr.GetPixel(0, 0, 2), 3);
  EXPECT_FALSE(LoadColorImage(dir.File("absent.png")).IsValid());
  dir.Write("broken.png", "not an image");
  EXPECT_FALSE(LoadColorImage(dir.File("broken.png")).IsValid());
}

// Every failure must give an invalid image and its own message. Asking for more than three cases
// makes sure at least one refused kind was made.
TEST(RawMap, ImageLoadFailureNamesWhatWentWrong) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  };
  dir.Write("broken.png", "not an image");
  dir.Write("empty.png", "");
  std::vector<Case> cases = {
      {"missing", dir.File("absent.png"), " can't be opened: No such file or directory"},
      {"not an image", dir.File("broken.png"), " is not an image that can be decoded"},
      {"empty", dir.File("empty.png"), " is not an image that can be decoded"},
  };
  for (const UnreadableFile& file : MakeUnreadableFiles(dir.Path(), "frame0.png"))
    cases.push_back({file.kind, file.path, " can't be read: " + file.reason});
  ASSERT_GT(cases.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(LoadColorImage(c.path).IsValid());
    EXPECT_EQ(ImageLoadFailureText(c.path), c.text);
  }
}

// A link at the map's path is replaced by a regular file of one padded row (2 bytes rounded to 4),
// and the linked file keeps its text.
TEST(RawMap, AMapIsWrittenAsANewFileNotThroughALink) {
  TempDir dir, outside;
  const std::string kept = outside.Write("kept.raw", "outside");
  const std::string path = dir.File("_DspMap0.raw");
  std::filesystem::create_symlink(kept, path);
  std::string reason;
  ASSERT_TRUE(WriteRaw(VurImage<unsigned char>(2, 1, 1), path, &reason)) << reason;
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(ReadWholeFile(path).size(), 4u);  // one padded row
  EXPECT_EQ(ReadWholeFile(kept), "outside");
  // What is not a regular file stays and is named as such.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("_VldMsk0.raw")));
  // A directory at the path is left in place, and the write fails with the reason text.
  EXPECT_FALSE(WriteRaw(VurImage<unsigned char>(2, 1, 1), dir.File("_VldMsk0.raw"), &reason));
  EXPECT_EQ(reason, "not a regular file");
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("_VldMsk0.raw")));
}
