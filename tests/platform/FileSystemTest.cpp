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

TEST(FileSystem, ReplacesAnExistingFileOrLeavesItAsItWas) {
  TempDir dir;
  const std::string from = dir.Write("new.tmp", "new");
  const std::string target = dir.Write("target.obj", "old");
  EXPECT_TRUE(Platform::ReplaceFile(from, target));
  EXPECT_EQ(ReadWholeFile(target), "new");
  EXPECT_FALSE(Platform::PathExists(from));
  EXPECT_FALSE(Platform::ReplaceFile(from, target));  // source gone
  EXPECT_EQ(ReadWholeFile(target), "new");
  // A non-empty folder at the target's name cannot be replaced.
  ASSERT_TRUE(Platform::CreateFolder(dir.File("busy")));
  dir.Write("busy/x", "x");
  const std::string again = dir.Write("again.tmp", "again");
  EXPECT_FALSE(Platform::ReplaceFile(again, dir.File("busy")));
  EXPECT_EQ(ReadWholeFile(again), "again");
}

TEST(FileSystem, AtomicOutputCommitsWholeFilesAndLeavesNoTemporaryOnFailure) {
  TempDir dir;
  const std::string target = dir.Write("Model.obj", "old");
  {
    Platform::AtomicOutput out(target);
    EXPECT_EQ(out.target(), target);
    EXPECT_EQ(out.tempPath(), dir.File("Model.tmp.obj"));
    dir.Write("Model.tmp.obj", "half");
  }  // not committed: the temporary goes, the target stays
  EXPECT_FALSE(Platform::PathExists(dir.File("Model.tmp.obj")));
  EXPECT_EQ(ReadWholeFile(target), "old");
  {
    Platform::AtomicOutput out(target);
    dir.Write("Model.tmp.obj", "whole");
    EXPECT_TRUE(out.commit());
  }
  EXPECT_EQ(ReadWholeFile(target), "whole");
  EXPECT_FALSE(Platform::PathExists(dir.File("Model.tmp.obj")));
  // A rename that fails (a non-empty folder at the target) removes the temporary.
  ASSERT_TRUE(Platform::CreateFolder(dir.File("Busy.obj")));
  dir.Write("Busy.obj/x", "x");
  {
    Platform::AtomicOutput out(dir.File("Busy.obj"));
    dir.Write("Busy.tmp.obj", "data");
    EXPECT_FALSE(out.commit());
  }
  EXPECT_FALSE(Platform::PathExists(dir.File("Busy.tmp.obj")));
}

TEST(FileSystem, AtomicOutputTemporaryNamesKeepTheExtension) {
  EXPECT_EQ(Platform::AtomicOutput("Rec/PSR.npts").tempPath(), "Rec/PSR.tmp.npts");
  EXPECT_EQ(Platform::AtomicOutput("a.b/Model").tempPath(), "a.b/Model.tmp");
  EXPECT_EQ(Platform::AtomicOutput("Rec/.hidden").tempPath(), "Rec/.hidden.tmp");
}
