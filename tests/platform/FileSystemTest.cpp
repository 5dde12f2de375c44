/*
 * Exercises the Platform file layer on real files in per-test TempDir folders: folder creation,
 * remove, move and replace, the AtomicOutput writer that fills a temporary and renames it over the
 * target, and the reason text each failure reports. A process-wide file-operation hook is set with
 * SetFileOperationHook and cleared with an empty function. It sees each operation's name and path,
 * and returning false refuses that operation. Each test that sets the hook clears it again. Cases
 * that could block for ever or need a non-root identity run in a forked child through RunInChild
 * or RunUnprivilegedInChild.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

// A plain name, a name with a trailing slash, and a symbolic link to an existing folder all count
// as a folder that is there.
TEST(FileSystem, EnsureFolderCreatesAFolderOrTakesTheOneThere) {
  TempDir dir;
  const std::string folder = dir.File("Rec");
  std::string reason;
  EXPECT_TRUE(Platform::EnsureFolder(folder, &reason)) << reason;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // One that is there already is fine.
  EXPECT_TRUE(Platform::EnsureFolder(folder, &reason)) << reason;
  // A trailing separator still creates the folder named before it.
  EXPECT_TRUE(Platform::EnsureFolder(dir.File("Rec2/"), &reason)) << reason;
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Rec2")));
  // The link resolves to a real folder, so EnsureFolder accepts it instead of reporting something
  // in the way.
  std::filesystem::create_directory_symlink(folder, dir.File("linked"));
  EXPECT_TRUE(Platform::EnsureFolder(dir.File("linked/"), &reason)) << reason;
}

// Each case names what blocks the folder. The reason is either the system's error text or a fixed
// phrase that says what was found at the name.
TEST(FileSystem, EnsureFolderSaysWhatStandsInTheWay) {
  TempDir dir;
  const std::string file = dir.Write("file", "x");
  // A link to itself cannot be resolved (ELOOP). That is reported as a look that failed, not as
  // absence.
  std::filesystem::create_symlink("loop", dir.File("loop"));
  // A dangling link whose relative target "nowhere" lies in the same folder and must not be
  // created by following the link.
  std::filesystem::create_symlink("nowhere", dir.File("dangling"));
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"missing/Rec", "No such file or directory"},
      {"file", "it is there but is not a folder"},
      {"file/", "it is there but is not a folder"},
      {"loop/", "it is there but cannot be looked at: Too many levels of symbolic links"},
      {"dangling/", "it is a symbolic link whose target is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_FALSE(Platform::EnsureFolder(dir.File(c.name), &reason));
    EXPECT_EQ(reason, c.reason);
  }
  // The failed calls did not truncate or replace the plain file.
  EXPECT_EQ(ReadWholeFile(file), "x");
  // EnsureFolder on the dangling link did not create the folder it points to.
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
}

// RemoveFile deletes only regular files. A second call on the same path fails because the file is
// gone, and a folder is refused and kept.
TEST(FileSystem, RemovesFilesButNotFoldersOrMissingFiles) {
  TempDir dir;
  const std::string file = dir.Write("a.raw", "abc");
  EXPECT_TRUE(Platform::RemoveFile(file));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(Platform::RemoveFile(file));
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("sub")));
  EXPECT_FALSE(Platform::RemoveFile(dir.File("sub")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("sub")));
}

// MoveFile refuses a destination that exists instead of overwriting it, and both files stay as
// they were. After a successful move the source is gone, so another move of it fails.
TEST(FileSystem, MovesOntoAFreeNameOnly) {
  TempDir dir;
  const std::string from = dir.Write("merged.raw", "new");
  const std::string taken = dir.Write("taken.raw", "old");
  EXPECT_FALSE(Platform::MoveFile(from, taken));
  EXPECT_EQ(ReadWholeFile(taken), "old");
  EXPECT_TRUE(Platform::MoveFile(from, dir.File("free.raw")));
  EXPECT_EQ(ReadWholeFile(dir.File("free.raw")), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_FALSE(Platform::MoveFile(from, dir.File("other.raw")));
}

// ReplaceFile overwrites an existing target and consumes the source, unlike MoveFile. A failure
// leaves both sides untouched.
TEST(FileSystem, ReplacesAnExistingFileOrLeavesItAsItWas) {
  TempDir dir;
  const std::string from = dir.Write("new.tmp", "new");
  const std::string target = dir.Write("target.obj", "old");
  EXPECT_TRUE(Platform::ReplaceFile(from, target));
  EXPECT_EQ(ReadWholeFile(target), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_FALSE(Platform::ReplaceFile(from, target));  // source gone
  EXPECT_EQ(ReadWholeFile(target), "new");
  // A non-empty folder at the target's name cannot be replaced.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("busy")));
  dir.Write("busy/x", "x");
  const std::string again = dir.Write("again.tmp", "again");
  // Renaming a file onto a non-empty folder fails, and the source stays where it was.
  EXPECT_FALSE(Platform::ReplaceFile(again, dir.File("busy")));
  EXPECT_EQ(ReadWholeFile(again), "again");
}

// The temporary's name puts .tmp before the target's extension, so Model.obj is written as
// Model.tmp.obj. The test writes that file itself in place of a caller's output.
TEST(FileSystem, AtomicOutputCommitsWholeFilesAndLeavesNoTemporaryOnFailure) {
  TempDir dir;
  const std::string target = dir.Write("Model.obj", "old");
  {
    Platform::AtomicOutput out(target);
    EXPECT_EQ(out.target(), target);
    EXPECT_EQ(out.tempPath(), dir.File("Model.tmp.obj"));
    // Data reaches the temporary but is never committed, so the destructor must delete it.
    dir.Write("Model.tmp.obj", "half");
  }  // not committed: the temporary goes, the target stays
  EXPECT_FALSE(std::filesystem::exists(dir.File("Model.tmp.obj")));
  EXPECT_EQ(ReadWholeFile(target), "old");
  {
    Platform::AtomicOutput out(target);
    dir.Write("Model.tmp.obj", "whole");
    // commit renames the temporary over the target, after which no temporary remains.
    EXPECT_TRUE(out.commit());
  }
  EXPECT_EQ(ReadWholeFile(target), "whole");
  EXPECT_FALSE(std::filesystem::exists(dir.File("Model.tmp.obj")));
  // A rename that fails (a non-empty folder at the target) removes the temporary.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("Busy.obj")));
  dir.Write("Busy.obj/x", "x");
  {
    // The target is a non-empty folder, so the rename inside commit fails.
    Platform::AtomicOutput out(dir.File("Busy.obj"));
    dir.Write("Busy.tmp.obj", "data");
    EXPECT_FALSE(out.commit());
  }
  // Even after a failed commit, no temporary is left once the AtomicOutput goes out of scope.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Busy.tmp.obj")));
}

// The hook records every flush and replace with its path, and it refuses the flush the case names:
// the temporary file's or the folder's. commit flushes the temporary, renames it, then flushes the
// folder. commitAfterFolder flushes the folder before anything else and stops if that flush fails.
TEST(FileSystem, CommitFlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  struct Case {
    bool folderFirst;     // commitAfterFolder: the folder is flushed first too
    const char* refused;  // the flush that fails: "file", "folder" (the first), or none
    bool ok;
    const char* target;  // what the target holds afterwards
    std::string reason;  // '@' the folder
  };
  const Case cases[] = {
      {false, "", true, "new", ""},
      {false, "file", false, "old",
       "it could not be flushed to disk: refused by the file-operation hook"},
      {false, "folder", false, "new",
       "the folder @ could not be flushed to disk: refused by the file-operation hook"},
      {true, "", true, "new", ""},
      {true, "file", false, "old",
       "it could not be flushed to disk: refused by the file-operation hook"},
      {true, "folder", false, "old",
       "the folder @ could not be flushed to disk: refused by the file-operation hook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folderFirst ? "folder first, " : "") + c.refused);
    TempDir dir;
    // TempDir paths end in a separator. Cutting it off gives the folder path exactly as the hook
    // receives it for a folder flush.
    const std::string folder = dir.Path().substr(0, dir.Path().size() - 1);
    const std::string target = dir.Write("PSR.npts", "old");
    std::vector<std::string> operations;
    Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
      operations.push_back(std::string(op) + " " + path);
      // Only flushes are ever refused, and only the one whose path is of the kind the case names.
      return std::string(op) != "flush" ||
             std::string(c.refused) != (path == folder ? "folder" : "file");
    });
    std::string reason;
    bool ok;
    {
      Platform::AtomicOutput out(target);
      dir.Write("PSR.tmp.npts", "new");
      ok = c.folderFirst ? out.commitAfterFolder(&reason) : out.commit(&reason);
    }
    // An empty function clears the hook, so later steps run without it.
    Platform::SetFileOperationHook({});
    std::string expectedReason = c.reason;
    // The folder path cannot be written in the static table, so '@' marks where it goes.
    if (expectedReason.find('@') != std::string::npos)
      expectedReason.replace(expectedReason.find('@'), 1, folder);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(reason, expectedReason);
    EXPECT_EQ(ReadWholeFile(target), c.target);
    EXPECT_FALSE(std::filesystem::exists(dir.File("PSR.tmp.npts")));
    // Builds the expected call order. For example, with the folder first and the file flush
    // refused, the calls are: flush the folder, flush the temporary, and nothing more, because no
    // rename happens.
    std::vector<std::string> expected;
    if (c.folderFirst) expected.push_back("flush " + folder);
    if (!c.folderFirst || std::string(c.refused) != "folder")
      expected.push_back("flush " + dir.File("PSR.tmp.npts"));
    // The rename and the last folder flush happen when nothing is refused, or when plain commit's
    // only refusal is that last folder flush. In that case the target already holds "new" even
    // though ok is false.
    if (std::string(c.refused).empty() || (!c.folderFirst && std::string(c.refused) == "folder"))
      expected.insert(expected.end(), {"replace " + target, "flush " + folder});
    EXPECT_EQ(operations, expected);
  }
  std::string reason;
  // Flushing a path that does not exist gives the bare system error text.
  EXPECT_FALSE(Platform::FlushFile("/nonexistent/PSR.npts", &reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(Platform::FlushFolder("/nonexistent", &reason));
  EXPECT_EQ(reason, "No such file or directory");
  // Only a folder may fail to sync with EINVAL and count as flushed: a
  // file whose data cannot be synced (a device) is not on the disk.
  EXPECT_FALSE(Platform::FlushFile("/dev/null", &reason));
  EXPECT_EQ(reason, "Invalid argument");

  // A bare name: the working folder is the one flushed.
  TempDir dir;
  // The working folder is saved and restored below, so the change of working folder does not
  // outlast this test.
  const std::filesystem::path working = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  std::vector<std::string> flushed;
  Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
    if (std::string(op) == "flush") flushed.push_back(path);
    return true;
  });
  bool ok;
  {
    Platform::AtomicOutput out("PSR.npts");
    dir.Write("PSR.tmp.npts", "new");
    ok = out.commit(&reason);
  }
  Platform::SetFileOperationHook({});
  std::filesystem::current_path(working);
  EXPECT_TRUE(ok) << reason;
  // With a bare target name, the temporary is flushed by its relative name and the folder flushed
  // is ".".
  EXPECT_EQ(flushed, (std::vector<std::string>{"PSR.tmp.npts", "."}));
  EXPECT_EQ(ReadWholeFile(dir.File("PSR.npts")), "new");
}

// .tmp goes before the extension of the file name only. A dot in a folder name (a.b) or a leading
// dot (.hidden) is not taken as an extension, so .tmp is appended.
TEST(FileSystem, AtomicOutputTemporaryNamesKeepTheExtension) {
  EXPECT_EQ(Platform::AtomicOutput("Rec/PSR.npts").tempPath(), "Rec/PSR.tmp.npts");
  EXPECT_EQ(Platform::AtomicOutput("a.b/Model").tempPath(), "a.b/Model.tmp");
  EXPECT_EQ(Platform::AtomicOutput("Rec/.hidden").tempPath(), "Rec/.hidden.tmp");
}

// Each failing operation runs twice, once with a reason string and once with nullptr, and must
// fail both times. Afterwards the files it touched are checked unchanged.
TEST(FileSystem, FailuresGiveTheirReason) {
  TempDir dir;
  const std::string file = dir.Write("a.raw", "a");
  const std::string taken = dir.Write("taken.raw", "t");
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("busy")));
  dir.Write("busy/x", "x");
  const struct {
    const char* what;
    std::function<bool(std::string*)> operation;
    std::string reason;
  } cases[] = {
      {"remove a missing file",
       [&](std::string* reason) { return Platform::RemoveFile(dir.File("none"), reason); },
       "No such file or directory"},
      {"remove a folder",
       [&](std::string* reason) { return Platform::RemoveFile(dir.File("busy"), reason); },
       "not a regular file"},
      {"move a missing file",
       [&](std::string* reason) {
         return Platform::MoveFile(dir.File("none"), dir.File("free"), reason);
       },
       "No such file or directory"},
      {"move onto a taken name",
       [&](std::string* reason) { return Platform::MoveFile(file, taken, reason); },
       "the destination exists"},
      {"replace a non-empty folder",
       [&](std::string* reason) { return Platform::ReplaceFile(file, dir.File("busy"), reason); },
       "Is a directory"},
      {"commit onto a non-empty folder",
       [&](std::string* reason) {
         // A target with no extension, busy, gets the temporary busy.tmp.
         Platform::AtomicOutput out(dir.File("busy"));
         dir.Write("busy.tmp", "data");
         return out.commit(reason);
       },
       "the new file could not replace it: Is a directory"},
      {"create in a missing folder",
       [&](std::string* reason) { return Platform::CanCreate(dir.File("none/Model.ply"), reason); },
       "the temporary file " + dir.File("none/Model.tmp.ply") +
           " could not be created: No such file or directory"},
      {"create in a file taken for a folder",
       [&](std::string* reason) { return Platform::CanCreate(file + "/Model.ply", reason); },
       "the temporary file " + file + "/Model.tmp.ply could not be created: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    EXPECT_FALSE(c.operation(&reason));
    EXPECT_EQ(reason, c.reason);
    // With nullptr the operation still fails and simply has nowhere to write its reason.
    EXPECT_FALSE(c.operation(nullptr));  // the reason is optional
  }
  EXPECT_EQ(ReadWholeFile(file), "a");
  EXPECT_EQ(ReadWholeFile(taken), "t");

  // A hook that refuses everything makes even a valid remove fail, with the hook's own reason.
  Platform::SetFileOperationHook([](const char*, const std::string&) { return false; });
  std::string reason;
  EXPECT_FALSE(Platform::RemoveFile(file, &reason));
  Platform::SetFileOperationHook({});
  EXPECT_EQ(reason, "refused by the file-operation hook");
}

TEST(FileSystem, OnlyAPathThatIsNotThereReadsAsAbsent) {
  // A look the system refuses (a loop of links, here, or an I/O error) says
  // nothing of whether the file is there, and no operation takes it as gone.
  TempDir dir;
  const std::string file = dir.Write("a.raw", "abc");
  const std::string loop = dir.File("loop.raw");
  std::filesystem::create_symlink("loop.raw", loop);
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("sub")));
  const std::string refused = dir.Write("refused.raw", "xyz");  // the hook refuses looks at it
  const std::string loopReason = "Too many levels of symbolic links";
  const std::string hookReason = "refused by the file-operation hook";
  // Each row gives, for one path, what PathExists, FileSize and OtherThanRegularFile report. A
  // missing file is known to be absent, has size -1 and is not "other". The loop and the refused
  // file cannot be looked at.
  const struct {
    std::string path;
    bool known;              // the look succeeds
    bool exists;             // PathExists
    long long size;          // FileSize; -2: it fails
    std::string reason;      // of the failed looks
    int other;               // OtherThanRegularFile, which follows no link; -1: it fails
  } cases[] = {
      {dir.File("none.raw"), true, false, -1, "", 0},
      {file, true, true, 3, "", 0},
      {dir.File("sub"), true, true, -2, "not a regular file", 1},
      {loop, false, false, -2, loopReason, 1},
      {refused, false, false, -2, hookReason, -1},
  };
  // Only the "stat" look at that one path is refused.
  Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
    return !(std::string(op) == "stat" && path == refused);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each out value starts opposite to the expected one, so a call that never sets it cannot
    // pass.
    bool exists = !c.exists;
    std::string reason;
    EXPECT_EQ(Platform::PathExists(c.path, exists, &reason), c.known);
    // When the look fails, the out value is not checked.
    EXPECT_EQ(c.known ? exists : false, c.exists);
    if (!c.known) {
      EXPECT_EQ(reason, c.reason);
    }
    // A missing path is not a failure for FileSize: it reports size -1, as the first row shows.
    long long size = 0;
    reason.clear();
    EXPECT_EQ(Platform::FileSize(c.path, size, &reason), c.size != -2);
    if (c.size != -2) {
      EXPECT_EQ(size, c.size);
    } else {
      EXPECT_EQ(reason, c.reason);
    }
    // As above, other starts opposite to the expected value.
    bool other = c.other != 1;
    reason.clear();
    EXPECT_EQ(Platform::OtherThanRegularFile(c.path, other, &reason), c.other != -1);
    if (c.other != -1) {
      EXPECT_EQ(other, c.other == 1);
    } else {
      EXPECT_EQ(reason, hookReason);
    }
  }
  // A move never takes a destination it cannot look at as free.
  const std::string merged = dir.Write("merged.raw", "new");
  std::string reason;
  // MoveFile fails instead of treating a destination it cannot look at as free, and neither file
  // changes.
  EXPECT_FALSE(Platform::MoveFile(merged, refused, &reason));
  EXPECT_EQ(reason, hookReason);
  EXPECT_EQ(ReadWholeFile(refused), "xyz");
  EXPECT_EQ(ReadWholeFile(merged), "new");
  // A delete of what may be there: done when nothing is there, failed when
  // the system cannot tell.
  EXPECT_FALSE(Platform::RemoveFileIfThere(refused, &reason));
  EXPECT_EQ(reason, hookReason);
  EXPECT_EQ(ReadWholeFile(refused), "xyz");
  Platform::SetFileOperationHook({});
  // With the hook gone, a file that is not there counts as removed.
  EXPECT_TRUE(Platform::RemoveFileIfThere(dir.File("none.raw"), &reason)) << reason;
  EXPECT_TRUE(Platform::RemoveFileIfThere(file, &reason)) << reason;
  EXPECT_FALSE(std::filesystem::exists(file));
  // The looping link is not a regular file, so it is refused and left in place.
  EXPECT_FALSE(Platform::RemoveFileIfThere(loop, &reason));
  EXPECT_EQ(reason, "not a regular file");
  EXPECT_TRUE(std::filesystem::is_symlink(loop));

  // ListFolder returns bare names in no promised order, hence the sort. The file removed above is
  // no longer listed.
  std::vector<std::string> names;
  EXPECT_TRUE(Platform::ListFolder(dir.Path(), names, &reason)) << reason;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"loop.raw", "merged.raw", "refused.raw", "sub"}));
  EXPECT_FALSE(Platform::ListFolder(dir.File("none"), names, &reason));
  EXPECT_EQ(reason, "No such file or directory");
}

// CanCreate checks that a write would work without leaving its probe file behind or touching an
// existing target.
TEST(FileSystem, CanCreateLeavesTheFolderAsItWas) {
  TempDir dir;
  const std::string target = dir.Write("Model.obj", "old");
  std::string reason;
  EXPECT_TRUE(Platform::CanCreate(target, &reason)) << reason;
  EXPECT_TRUE(Platform::CanCreate(dir.File("Model.ply"), &reason)) << reason;
  std::vector<std::string> names;
  // Only Model.obj is left: neither a Model.tmp.obj nor a Model.tmp.ply probe remains.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Model.obj"});
  EXPECT_EQ(ReadWholeFile(target), "old");
}

// Write permission is taken off the folder for every class of user. The check then runs in a child
// as a non-root user, because root passes mode checks.
TEST(FileSystem, AFolderWithoutWritePermissionGivesPermissionDenied) {
  TempDir dir;
  const std::string folder = dir.File("Rec");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string file = dir.Write("Rec/PSR.npts", "points");
  namespace fs = std::filesystem;
  fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The child prints both reasons joined by '|'. It exits 0 only when both operations failed.
  const ProgramResult child = RunUnprivilegedInChild([&] {
    std::string create, remove;
    const bool created = Platform::CanCreate(folder + "/Model.ply", &create);
    const bool removed = Platform::RemoveFile(file, &remove);
    std::printf("%s|%s\n", create.c_str(), remove.c_str());
    return created || removed ? 1 : 0;
  });
  // Owner write comes back before any assertion can end the test, so the folder's contents can be
  // removed afterwards.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  if (child.exitCode == kRootNotDropped)
    GTEST_SKIP() << "root, which ignores file modes, could not be dropped";
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(child.output, "the temporary file " + folder +
                              "/Model.tmp.ply could not be created: Permission denied|"
                              "Permission denied\n");
  EXPECT_EQ(ReadWholeFile(file), "points");
}

// A symbolic link placed at the temporary name, pointing to an existing file or to nothing, must
// give way to a new regular file. This holds whether the caller writes through open(), or calls
// create() and reopens the name itself.
TEST(FileSystem, AnOutputIsWrittenAsANewFileNeverThroughALinkAtItsTemporaryName) {
  // The link's target, outside the folder, is left byte for byte; a link to
  // nothing makes nothing there.
  TempDir dir, outside;
  const std::string kept = outside.Write("kept.txt", "outside");
  const std::string missing = outside.File("missing.txt");
  const std::string target = dir.Write("PSR.npts", "old");
  const struct {
    const char* what;
    std::string linkTo;
    bool byName;  // the writer opens the temporary file by its name after create()
  } cases[] = {
      {"open, link to a file", kept, false},
      {"create, link to a file", kept, true},
      {"open, link to nothing", missing, false},
      {"create, link to nothing", missing, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round places the link again, because the previous commit renamed the temporary away.
    std::filesystem::create_symlink(c.linkTo, dir.File("PSR.tmp.npts"));
    Platform::AtomicOutput out(target);
    std::string reason;
    std::FILE* file = nullptr;
    if (c.byName) {
      ASSERT_TRUE(out.create(&reason)) << reason;
      file = std::fopen(out.tempPath().c_str(), "w");
    } else {
      file = out.open("w", &reason);
    }
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_GT(std::fputs(c.what, file), 0);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_TRUE(out.commit(&reason)) << reason;
    // symlink_status does not follow links, so this shows the target became a regular file rather
    // than the placed link.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
    EXPECT_EQ(ReadWholeFile(target), c.what);
    EXPECT_EQ(ReadWholeFile(kept), "outside");
    // The dangling link's target is still missing, so nothing was created through the link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(missing)));
  }
  // The check before a long write takes the link away, not what it names.
  std::filesystem::create_symlink(kept, dir.File("Model.tmp.ply"));
  std::string reason;
  EXPECT_TRUE(Platform::CanCreate(dir.File("Model.ply"), &reason)) << reason;
  EXPECT_EQ(ReadWholeFile(kept), "outside");
  // symlink_status sees the link itself, so this shows the link is gone rather than merely
  // dangling.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File("Model.tmp.ply"))));
}

// Each of the three ways to start a write meets a FIFO or a folder at the temporary name and must
// fail at once with "not a regular file". The target and the entry at the temporary name both stay
// as they were.
TEST(FileSystem, WhatIsNotARegularFileAtATemporaryNameFailsTheWriteAtOnce) {
  // An open of a FIFO for writing would wait for a reader for ever: the
  // child ends after a few seconds if it does.
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"folder",
       [](const std::string& path) { ASSERT_TRUE(std::filesystem::create_directory(path)); }},
  };
  const struct {
    const char* what;
    std::function<bool(const std::string& target, std::string* reason)> write;
  } writes[] = {
      {"open",
       [](const std::string& target, std::string* reason) {
         Platform::AtomicOutput out(target);
         std::FILE* file = out.open("w", reason);
         if (file) std::fclose(file);
         return file != nullptr;
       }},
      {"create",
       [](const std::string& target, std::string* reason) {
         return Platform::AtomicOutput(target).create(reason);
       }},
      {"CanCreate",
       [](const std::string& target, std::string* reason) {
         return Platform::CanCreate(target, reason);
       }},
  };
  for (const auto& kind : kinds)
    for (const auto& write : writes) {
      SCOPED_TRACE(std::string(kind.what) + ", " + write.what);
      TempDir dir;
      const std::string target = dir.Write("_MrgPass.txt", "old");
      const std::string temp = dir.File("_MrgPass.tmp.txt");
      kind.make(temp);
      const ProgramResult child = RunInChild([&] {
        ::alarm(5);
        std::string reason;
        const bool written = write.write(target, &reason);
        std::printf("%s", reason.c_str());
        // Exit code 1 would mean the write succeeded.
        return written ? 1 : 0;
      });
      EXPECT_EQ(child.exitCode, 0) << child.output;
      EXPECT_EQ(child.output,
                "the temporary file " + temp + " could not be created: not a regular file");
      EXPECT_EQ(ReadWholeFile(target), "old");
      // The FIFO or folder is still there, of the same type.
      EXPECT_EQ(std::filesystem::status(temp).type(), kind.what == std::string("FIFO")
                                                          ? std::filesystem::file_type::fifo
                                                          : std::filesystem::file_type::directory);
    }
}

// OpenRegularFile opens only regular files. It refuses a FIFO, a link even to a regular file, a
// folder and a device. A missing file leaves errno at ENOENT, and after a refusal of a non-regular
// file the expected errno is 0.
TEST(FileSystem, OnlyARegularFileIsOpenedForReading) {
  TempDir dir;
  const std::string file = dir.Write("_PtCld0.raw", "abc");
  const std::string fifo = dir.File("_PtCld1.raw");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link to a regular file is refused as well, so links are not followed.
  std::filesystem::create_symlink(file, dir.File("_PtCld2.raw"));
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("_PtCld3.raw")));
  const struct {
    std::string path;
    std::string reason;  // empty: it opens
    int error;           // errno after a failed open
  } cases[] = {
      {file, "", 0},
      {dir.File("none.raw"), "No such file or directory", ENOENT},
      {fifo, "not a regular file", 0},
      {dir.File("_PtCld2.raw"), "not a regular file", 0},
      {dir.File("_PtCld3.raw"), "not a regular file", 0},
      {"/dev/null", "not a regular file", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A FIFO opened for reading would wait for a writer.
    const ProgramResult child = RunInChild([&] {
      ::alarm(5);
      std::string reason;
      std::FILE* opened = Platform::OpenRegularFile(c.path, &reason);
      // errno is read at once, before fread or printf can change it.
      const int error = errno;
      char bytes[4] = {};
      if (opened) {
        // Reads wait as usual: the descriptor is no longer non-blocking.
        if (std::fread(bytes, 1, 3, opened) != 3 || (::fcntl(fileno(opened), F_GETFL) & O_NONBLOCK))
          return 2;
        std::fclose(opened);
      }
      // The output reason|errno|bytes, for example "|0|abc" for the regular file, is compared
      // whole with the expected text.
      std::printf("%s|%d|%s", reason.c_str(), error, bytes);
      return opened ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, c.reason.empty() ? 0 : 1) << child.output;
    EXPECT_EQ(child.output,
              c.reason + "|" + std::to_string(c.error) + "|" + (c.reason.empty() ? "abc" : ""));
  }
}
