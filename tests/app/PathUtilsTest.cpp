/*
 * Table-driven tests of the path helpers, covering splitting a path into folder, name, title and
 * extension, reading the frame number at the end of a file title, and shifting that number. Each
 * table row is checked on its own, and the failure output names the path that failed.
 */
#include "PathUtils.h"

#include <gtest/gtest.h>

using namespace Qel_Sorvanta;

TEST(PathUtils, SplitsPaths) {
  struct Case {
    std::string path, directory, fileName, title, extension, withoutExtension;
  };
  const Case cases[] = {
      {"C:\\shots/take1.vrn", "C:\\shots/", "take1.vrn", "take1", "vrn", "C:\\shots/take1"},
      {"C:/shots\\img0001.png", "C:/shots\\", "img0001.png", "img0001", "png", "C:/shots\\img0001"},
      {"project.vrn", "", "project.vrn", "project", "vrn", "project"},
      {"data.d/frames", "data.d/", "frames", "frames", "d/frames", "data"},
      {"a/b/", "a/b/", "", "", "", "a/b/"},
      {"noext", "", "noext", "noext", "", "noext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetDirectory(c.path), c.directory);
    EXPECT_EQ(GetFileName(c.path), c.fileName);
    EXPECT_EQ(GetFileTitle(c.path), c.title);
    EXPECT_EQ(GetExtension(c.path), c.extension);
    EXPECT_EQ(RemoveExtension(c.path), c.withoutExtension);
  }
}

TEST(PathUtils, FrameNumberOf) {
  struct Case {
    std::string path;
    int number;
  };
  const Case cases[] = {
      {"D:/shots/img0000.png", 0},
      {"D:/shots/img0042.png", 42},
      {"D:/shots/img.png", -1},
      {"D:/shots/img12", 12},
      {".png", -1},
      {"v2.1/frame.png", -1},
      {"frame2147483647.png", 2147483647},
      {"frame2147483648.png", -1},  // does not fit in 32 bits: no number
      {"frame00000000000000000007.png", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameNumberOf(c.path), c.number) << c.path;
}

TEST(PathUtils, OffsetFrameNumber) {
  struct Case {
    std::string path;
    int delta;
    std::string result;
  };
  const Case cases[] = {
      {"D:/shots/img0007.png", 5, "D:/shots/img0012.png"},
      {"D:/shots/img0007.png", 9995, "D:/shots/img10002.png"},
      {"D:/shots/img0007.png", -7, "D:/shots/img0000.png"},
      {"D:/shots/img0007.png", -12, "D:/shots/img-0005.png"},
      {"DATA/_depth0.raw", 12, "DATA/_depth12.raw"},
      {"DATA/_depth0.raw", 3, "DATA/_depth3.raw"},
      {"f12", 1, "f13"},
      {"img00000000007.png", 1, "img8.png"},  // eleven digits: written with %d
      {"img0000000007.png", 1, "img0000000008.png"},  // ten digits keep their width
      {"D:/shots/img.png", 5, "D:/shots/img.png"},
      {"frame2147483647.png", 1, "frame2147483648.png"},
      {"frame99999999999.png", 1, "frame99999999999.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OffsetFrameNumber(c.path, c.delta), c.result) << c.path << " + " << c.delta;
}
