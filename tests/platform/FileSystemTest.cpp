#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

TEST(FileSystem, CreatesFolderOnceAndReportsAnExistingOne) {
  TempDir dir;
  const std::string folder = dir.File("Rec");
  EXPECT_TRUE(Platform::CreateFolder(folder));
  EXPECT_TRUE(Platform::PathExists(folder));
  EXPECT_FALSE(Platform::CreateFolder(folder));
  EXPECT_FALSE(Platform::CreateFolder(dir.File("missing/Rec")));
}

TEST(FileSystem, RemovesFilesButNotFoldersOrMissingFiles) {
  TempDir dir;
  const std::string file = dir.Write("a.raw", "abc");
  EXPECT_TRUE(Platform::RemoveFile(file));
  EXPECT_FALSE(Platform::PathExists(file));
  EXPECT_FALSE(Platform::RemoveFile(file));
  ASSERT_TRUE(Platform::CreateFolder(dir.File("sub")));
  EXPECT_FALSE(Platform::RemoveFile(dir.File("sub")));
  EXPECT_TRUE(Platform::PathExists(dir.File("sub")));
}

TEST(FileSystem, MovesOntoAFreeNameOnly) {
  TempDir dir;
  const std::string from = dir.Write("merged.raw", "new");
  const std::string taken = dir.Write("taken.raw", "old");
  EXPECT_FALSE(Platform::MoveFile(from, taken));
  EXPECT_EQ(ReadWholeFile(taken), "old");
  EXPECT_TRUE(Platform::MoveFile(from, dir.File("free.raw")));
  EXPECT_EQ(ReadWholeFile(dir.File("free.raw")), "new");
  EXPECT_FALSE(Platform::PathExists(from));
  EXPECT_FALSE(Platform::MoveFile(from, dir.File("other.raw")));
}
