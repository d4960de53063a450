/*
 * Tests of the file replacement, the per-file lock and the link resolution, each in a fresh
 * temporary directory. They check the target's content and mode, and compare the sorted directory
 * listing as a whole, so a replacement's file, a lock file or a leftover that stays behind shows
 * as a failure. The part of the link test that needs files owned by another user runs only as
 * root.
 */
#include "file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "files.h"

namespace fs = std::filesystem;

namespace {

// Turns a Status into "ok" or its message, so a failed commit shows its message in the assertion
// output rather than a bare false.
std::string ErrorOf(const Status& s) { return s ? "ok" : s.error().Error(); }

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // Sorted so that comparing with an expected list does not depend on the order in which the
  // directory is read.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(FileReplacement, TheTargetChangesOnlyOnCommit) {
  TempDir dir;
  const std::string path = dir / "wg0.conf";
  WriteFile(path, "old\n", 0644);

  {
    Result<FileReplacement> file = FileReplacement::Create(path, "wg0.conf", 4096);
    ASSERT_TRUE(file) << file.error().Error();
    EXPECT_EQ(ReadFile(path), "old\n");
    // Two entries: the untouched target and the file that Create made for the new content.
    EXPECT_EQ(Names(dir.Path()).size(), 2u) << "the new file sits beside the old one";
  }
  EXPECT_EQ(ReadFile(path), "old\n") << "dropped without a commit";
  // Dropping the replacement without a commit removed its file, leaving the target alone in the
  // directory.
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"wg0.conf"});

  Result<FileReplacement> file = FileReplacement::Create(path, "wg0.conf", 0);
  ASSERT_TRUE(file);
  ASSERT_EQ(ErrorOf(file->Commit("new\n")), "ok");
  EXPECT_EQ(ReadFile(path), "new\n");
  // The committed file has the replacement's 0600, not the old file's 0644, because the new file
  // is renamed into place.
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"wg0.conf"});
}

TEST(FileLock, ASecondHolderIsRefusedAtOnce) {
  TempDir dir;
  const std::string path = dir / "wg0.conf";
  {
    Result<FileLock> first = FileLock::Acquire(path, "wg0.conf");
    ASSERT_TRUE(first) << first.error().Error();
    // Refused within the same process while the first lock is held; the message names the lock
    // file beside the target.
    Result<FileLock> second = FileLock::Acquire(path, "wg0.conf");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Error(), "another quorvix-wg run is using wg0.conf (it holds " +
                                          (dir / ".wg0.conf.lock") +
                                          "); try again when it has finished");
    // Another file in the same directory has a lock of its own.
    EXPECT_TRUE(FileLock::Acquire(dir / "wg1.conf", "wg1.conf"));
  }
  // Empty because wg0.conf was never written here and both lock files went with their locks.
  EXPECT_TRUE(Names(dir.Path()).empty()) << "the lock file goes with the lock";
  EXPECT_TRUE(FileLock::Acquire(path, "wg0.conf"));
}

TEST(FileLock, TakingItRemovesWhatAKilledRunLeft) {
  TempDir dir;
  const std::string path = dir / "wg0.conf";
  WriteFile(path, "record\n", 0600);
  // Only the leftover with this name is removed on taking the lock; the differently suffixed file
  // and the other target's leftover stay, as the expected listing shows.
  WriteFile(dir / ".wg0.conf.Ab12Cd", "PrivateKey = left by a killed run\n", 0600);
  WriteFile(dir / ".wg0.conf.notours", "kept\n", 0600);  // not a replacement's name
  WriteFile(dir / ".wg1.conf.Ab12Cd", "kept\n", 0600);   // another file's
  {
    Result<FileLock> lock = FileLock::Acquire(path, "wg0.conf");
    ASSERT_TRUE(lock);
  }
  EXPECT_EQ(Names(dir.Path()),
            (std::vector<std::string>{".wg0.conf.notours", ".wg1.conf.Ab12Cd", "wg0.conf"}));
}

TEST(ResolveReplaceTarget, FollowsLinksOnlyWhereTheKernelWould) {
  TempDir dir;
  WriteFile(dir / "real.conf", "x\n");
  fs::create_symlink("real.conf", dir / "link.conf");
  fs::create_symlink(dir / "link.conf", dir / "link2.conf");
  fs::create_symlink("missing.conf", dir / "dangling.conf");
  fs::create_symlink("loop.conf", dir / "loop.conf");

  EXPECT_EQ(ResolveReplaceTarget(dir / "real.conf").value_or("error"), dir / "real.conf");
  EXPECT_EQ(ResolveReplaceTarget(dir / "new.conf").value_or("error"), dir / "new.conf");
  EXPECT_EQ(ResolveReplaceTarget(dir / "link.conf").value_or("error"), dir / "real.conf");
  EXPECT_EQ(ResolveReplaceTarget(dir / "link2.conf").value_or("error"), dir / "real.conf");
  // A dangling link resolves to the path it names, since the target need not exist.
  EXPECT_EQ(ResolveReplaceTarget(dir / "dangling.conf").value_or("error"), dir / "missing.conf");
  Result<std::string> loop = ResolveReplaceTarget(dir / "loop.conf");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Error(),
            "stat " + (dir / "loop.conf") + ": too many levels of symbolic links");

  if (geteuid() != 0) GTEST_SKIP() << "links of another user need root to set up";
  // In a sticky world-writable directory such as /tmp, a link of another
  // user is not followed unless that user owns the directory too.
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(dir / "real.conf", shared + "/foreign.conf");
  // The link is given to a user id other than root's, which only root may do.
  ASSERT_EQ(lchown((shared + "/foreign.conf").c_str(), 65534, 65534), 0);
  fs::create_symlink(dir / "real.conf", shared + "/own.conf");
  Result<std::string> foreign = ResolveReplaceTarget(shared + "/foreign.conf");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().Error(), "refusing to follow the symbolic link " + shared +
                                         "/foreign.conf: it belongs to another user and lies in "
                                         "the shared directory " +
                                         shared);
  // A link that the running user owns is followed even in the shared directory.
  EXPECT_EQ(ResolveReplaceTarget(shared + "/own.conf").value_or("error"), dir / "real.conf");
  ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
  // Once that user also owns the directory, its link is followed.
  EXPECT_EQ(ResolveReplaceTarget(shared + "/foreign.conf").value_or("error"), dir / "real.conf");
}
