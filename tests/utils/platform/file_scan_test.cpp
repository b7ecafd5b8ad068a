#include "utils/platform/file_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#ifdef _WIN32
#include "utils/platform/win_text.hpp"
#endif

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::string kNoFile = system_error_text(ERROR_FILE_NOT_FOUND);
const std::string kNoFolder = system_error_text(ERROR_PATH_NOT_FOUND);
#else
const std::string kNoFile = "No such file or directory";
const std::string kNoFolder = kNoFile;
#endif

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
  EXPECT_EQ(missing.error(), kNoFile);
  auto no_folder = write_whole_file(home.path() / "none/x", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), kNoFolder);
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

TEST(WalkFiles, CollectsMatchingFilesWithinTheDepth) {
  vantreel::testing::TempHome home;
  const fs::path root = home.path() / "sessions";
  using vantreel::testing::write_all;
  write_all(root / "a.jsonl", "12345");
  write_all(root / ".jsonl", "name is only the suffix");
  write_all(root / "notes.txt", "x");
  write_all(root / "2026" / "b.jsonl", "");
  write_all(root / "2026" / "12" / "c.jsonl", "");
  write_all(root / fs::path(u8"caf\u00e9") / "d.jsonl", "");
  fs::create_directories(root / "empty.jsonl");  // a folder with a matching name is entered, not found

  auto collect = [&](unsigned depth) {
    std::map<std::string, FileInfo> out;
    walk_files(root, depth, ".jsonl", [&](fs::path&& p, const FileInfo& info) {
      auto rel = fs::relative(p, root).generic_u8string();
      out.emplace(std::string(rel.begin(), rel.end()), info);
    });
    return out;
  };
  struct Case {
    unsigned depth;
    std::vector<std::string> names;
  } cases[] = {
      {0, {}},
      {1, {"a.jsonl"}},
      {2, {"2026/b.jsonl", "a.jsonl", "caf\xC3\xA9/d.jsonl"}},
      {3, {"2026/12/c.jsonl", "2026/b.jsonl", "a.jsonl", "caf\xC3\xA9/d.jsonl"}},
  };
  for (const auto& c : cases) {
    auto found = collect(c.depth);
    std::vector<std::string> names;
    for (auto& [name, info] : found) names.push_back(name);
    EXPECT_EQ(names, c.names) << "depth " << c.depth;
  }
  auto found = collect(1);
  ASSERT_EQ(found.count("a.jsonl"), 1u);
  EXPECT_TRUE(found["a.jsonl"].regular);
  EXPECT_EQ(found["a.jsonl"].size, 5u);
  auto info = file_info(root / "a.jsonl");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modified, found["a.jsonl"].modified);
  auto age = std::chrono::system_clock::now() - info->modified;
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5)) << "times are on the system clock";
  EXPECT_TRUE(file_info(root)->folder);
  EXPECT_FALSE(file_info(root / "missing"));

  // A file given as the folder, or a missing folder: nothing.
  std::size_t calls = 0;
  walk_files(root / "a.jsonl", 3, ".jsonl", [&](fs::path&&, const FileInfo&) { ++calls; });
  walk_files(root / "missing", 3, ".jsonl", [&](fs::path&&, const FileInfo&) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace vantreel::platform
