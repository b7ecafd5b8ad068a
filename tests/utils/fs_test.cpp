#include "utils/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "support/temp_home.hpp"
#ifdef _WIN32
#include "utils/platform/win_text.hpp"
#endif

namespace vantreel {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteFileAtomic, CreatesParentsReplacesAndLeavesNoTemporaryFile) {
  testing::TempHome home;
  fs::path file = home.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_file_atomic(file, "first").ok());
  ASSERT_TRUE(write_file_atomic(file, "second, longer").ok());
  EXPECT_EQ(*read_file(file), "second, longer");
  EXPECT_EQ(entries(file.parent_path()), 1u);
  ASSERT_TRUE(write_file_atomic(file, "").ok());
  EXPECT_EQ(*read_file(file), "");
}

TEST(WriteFileAtomic, Permissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files take the folder's access list; there are no mode bits to keep";
#else
  testing::TempHome home;
  mode_t old_mask = ::umask(077);
  fs::path secret = home.path() / "key";
  // Exact permissions regardless of the umask.
  ASSERT_TRUE(write_file_atomic(secret, "k", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read).ok());
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::mask, fs::perms(0640));
  // Without permissions an existing file keeps its mode.
  fs::permissions(secret, fs::perms(0604));
  ASSERT_TRUE(write_file_atomic(secret, "k2").ok());
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::mask, fs::perms(0604));
  ::umask(old_mask);
#endif
}

TEST(WriteFileAtomic, OwnerOnlyFilesGetOwnerOnlyNewFolders) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows folders take their parent's access list";
#else
  testing::TempHome home;
  mode_t old_mask = ::umask(022);
  fs::create_directories(home.path() / "open");
  fs::path file = home.path() / "open" / "new" / "deeper" / "history.json";
  ASSERT_TRUE(write_file_atomic(file, "[]", kPrivateFileMode).ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0600));
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::mask, fs::perms(0700));
  EXPECT_EQ(fs::status(home.path() / "open" / "new").permissions() & fs::perms::mask, fs::perms(0700));
  // A folder that was there keeps its mode.
  EXPECT_EQ(fs::status(home.path() / "open").permissions() & fs::perms::mask, fs::perms(0755));
  ASSERT_TRUE(create_private_folders(home.path() / "logs" / "app").ok());
  EXPECT_EQ(fs::status(home.path() / "logs").permissions() & fs::perms::mask, fs::perms(0700));
  EXPECT_TRUE(create_private_folders(home.path() / "logs" / "app").ok());  // again: nothing to do
  ::umask(old_mask);
#endif
}

TEST(WriteFileAtomic, FailureKeepsTheOldFile) {
  testing::TempHome home;
  fs::path blocker = home.path() / "plain-file";
  std::ofstream(blocker) << "x";
  auto r = write_file_atomic(blocker / "child.json", "data");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());

  // The target is a folder: the rename fails and no temporary file stays behind.
  fs::create_directories(home.path() / "dir" / "target");
  auto r2 = write_file_atomic(home.path() / "dir" / "target", "data");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(entries(home.path() / "dir"), 1u);
}

TEST(WriteFileAtomic, ContentFromACallbackOrNothing) {
  testing::TempHome home;
  fs::path file = home.path() / "stream.jsonl";
  ASSERT_TRUE(write_file_atomic(file, "old"));
  ASSERT_TRUE(write_file_atomic_with(file, [](const WriteChunk& write) -> Result<void> {
    for (int i = 0; i < 3; ++i)
      if (!write("part\n")) return make_error("write");
    return {};
  }));
  EXPECT_EQ(*read_file(file), "part\npart\npart\n");
  // A failing callback leaves the old content and no temporary file.
  auto failed = write_file_atomic_with(file, [](const WriteChunk& write) -> Result<void> {
    if (!write("half")) return make_error("write");
    return make_error("source went away");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "source went away");
  EXPECT_EQ(*read_file(file), "part\npart\npart\n");
  EXPECT_EQ(entries(home.path()), 2u);  // the file and the fixture's "run" folder
}

TEST(ReadFile, MissingFileGivesTheSystemText) {
  testing::TempHome home;
  auto r = read_file(home.path() / "nope");
  ASSERT_FALSE(r.ok());
#ifdef _WIN32
  EXPECT_EQ(r.error(), platform::system_error_text(ERROR_FILE_NOT_FOUND));
#else
  EXPECT_EQ(r.error(), os_error_text(ENOENT));
#endif
}

}  // namespace
}  // namespace vantreel
