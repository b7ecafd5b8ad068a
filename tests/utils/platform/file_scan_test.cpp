#include "utils/platform/file_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;

TEST(SharedRead, KeepsReadingAFileThatIsRenamedAndDeletedMeanwhile) {
  vantreel::testing::TempHome home;
  const fs::path p = home.path() / "log.jsonl";
  vantreel::testing::write_all(p, "0123456789");
  auto file = SharedReadFile::open(p);
  ASSERT_TRUE(file);
  char buf[4];
  ASSERT_EQ(file->read(buf, 4), 4);
  fs::rename(p, home.path() / "moved.jsonl");
  fs::remove(home.path() / "moved.jsonl");
  std::string rest;
  for (long n; (n = file->read(buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(rest, "456789");
  EXPECT_FALSE(SharedReadFile::open(p));
}

TEST(WholeFileWrites, ReportTheSystemsText) {
  vantreel::testing::TempHome home;
  const fs::path p = home.path() / "a.tmp";
  ASSERT_TRUE(write_whole_file(p, "new"));
  ASSERT_TRUE(rename_file(p, home.path() / "a.json"));
  EXPECT_EQ(vantreel::testing::read_all(home.path() / "a.json"), "new");
  auto missing = rename_file(p, home.path() / "b.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto no_folder = write_whole_file(home.path() / "none/x", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "No such file or directory");
  remove_file(home.path() / "a.json");
  remove_file(home.path() / "a.json");  // nothing there: no failure
  EXPECT_FALSE(fs::exists(home.path() / "a.json"));
}

TEST(FolderNames, ListsEntriesWithoutDotsOrNothing) {
  vantreel::testing::TempHome home;
  vantreel::testing::write_all(home.path() / "d/x", "");
  fs::create_directories(home.path() / "d/y");
  auto names = folder_entry_names(home.path() / "d");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(folder_entry_names(home.path() / "d/x").empty());
  EXPECT_TRUE(folder_entry_names(home.path() / "missing").empty());
}

}  // namespace
}  // namespace vantreel::platform
