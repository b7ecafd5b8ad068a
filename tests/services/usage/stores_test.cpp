#include "services/usage/stores.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "services/usage/store_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/posix_env.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::usage {
namespace {

namespace fs = std::filesystem;
using vantreel::testing::write_all;

TEST(FamilyText, MapsExactlyTheFiveTexts) {
  for (auto f : {Family::Claude, Family::Codex, Family::OpenCode, Family::Hermes, Family::Mimo}) {
    EXPECT_EQ(family_from_text(family_text(f)), f);
  }
  for (const char* t : {"Claude", "opencode ", "", "codex\n", "mimo_"}) EXPECT_FALSE(family_from_text(t)) << t;
}

TEST(HermesHome, FollowsTheVariableOnlyWhenItIsAbsolute) {
  const fs::path local = "/data/local", home = "/home/me";
  struct Case {
    std::optional<std::string> env;
    fs::path want;
  } cases[] = {
      {"  /srv/hermes \t", "/srv/hermes"},  // trimmed, not checked for existence
      {"\xE3\x80\x80/srv/h\xE3\x80\x80", "/srv/h"},  // U+3000 is white space too
      {"hermes", local / "hermes"},
      {"./hermes", local / "hermes"},
      {"   ", local / "hermes"},
      {"", local / "hermes"},
      {"C:\\hermes", local / "hermes"},
      {"/srv/\xff", local / "hermes"},  // not valid UTF-8
      {std::nullopt, local / "hermes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    EXPECT_EQ(resolve_hermes_home(c.env, local, home), c.want);
  }
  EXPECT_EQ(resolve_hermes_home(std::nullopt, std::nullopt, home), home / ".hermes");
  EXPECT_EQ(resolve_hermes_home(std::nullopt, std::nullopt, std::nullopt), fs::path(".hermes"));
}

TEST(HermesHome, WindowsAbsolutePathsNeedADriveOrUncPrefixAndARoot) {
  struct Case {
    const char* text;
    bool absolute;
  } cases[] = {
      {"C:\\Users\\me\\hermes", true}, {"d:/hermes", true},        {"\\\\server\\share\\h", true},
      {"\\\\server\\share", true},      {"\\\\?\\C:\\h", true},     {"\\\\.\\pipe\\x", true},
      {"\\hermes", false},              {"C:hermes", false},        {"hermes", false},
      {"\\\\server", false},            {"\\\\server\\", false},    {"/hermes", false},
      {"1:\\x", false},                 {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_absolute_path_text(c.text, PathStyle::Windows), c.absolute);
    if (c.absolute) {
      EXPECT_EQ(resolve_hermes_home(std::string(" ") + c.text + " ", "L", "H", PathStyle::Windows), fs::path(c.text));
    } else {
      EXPECT_EQ(resolve_hermes_home(std::string(c.text), "L", "H", PathStyle::Windows), fs::path("L") / "hermes");
    }
  }
}

TEST(StoreRoots, LinuxHomesComeFromTheEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes the profile and local data folders from the system, not HOME and XDG_DATA_HOME";
#endif
  vantreel::testing::TempHome home;
  setenv("HERMES_HOME", "/opt/h", 1);
  auto roots = StoreRoots::from_environment();
  unsetenv("HERMES_HOME");
  EXPECT_EQ(roots.home, home.path());
  EXPECT_EQ(roots.local_app_data, home.path() / ".local/share");
  EXPECT_EQ(roots.hermes_home_env, "/opt/h");
  EXPECT_EQ(family_session_dir(Family::Hermes, *roots.home, roots), fs::path("/opt/h"));

  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(StoreRoots::from_environment().local_app_data, home.path() / ".local" / "share");
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(StoreRoots::from_environment().local_app_data, home.path() / ".local" / "share");
  // Without $HOME the password database still names a home folder.
  unsetenv("HOME");
  EXPECT_TRUE(StoreRoots::from_environment().home.has_value());
}

TEST(StoreFolders, FamiliesLieWhereTheirToolsKeepThem) {
  StoreRoots roots{.home = "/h", .local_app_data = "/h/.local/share", .hermes_home_env = std::nullopt};
  EXPECT_EQ(family_session_dir(Family::Claude, "/h", roots), fs::path("/h/.claude/projects"));
  EXPECT_EQ(family_session_dir(Family::Codex, "/h", roots), fs::path("/h/.codex/sessions"));
  EXPECT_EQ(family_session_dir(Family::OpenCode, "/h", roots), fs::path("/h/.local/share/opencode"));
  EXPECT_EQ(family_session_dir(Family::Hermes, "/h", roots), fs::path("/h/.local/share/hermes"));
}

TEST(StoreFolders, MimoPrefersTheDataFileOverTheConfigPath) {
  VANTREEL_POSIX_ONLY("symbolic links");
  vantreel::testing::TempHome home;
  const fs::path local = home.path() / ".local/share/mimocode/mimocode.db";
  const fs::path config = home.path() / ".config/mimocode/mimocode.db";
  EXPECT_EQ(mimocode_db_path(home.path()), config);  // neither exists: the config path, unchecked
  fs::create_directories(local);                     // a folder of that name does not count
  EXPECT_EQ(mimocode_db_path(home.path()), config);
  fs::remove(local);
  fs::create_symlink(home.path() / "nowhere", local);  // nor does a dangling link
  EXPECT_EQ(mimocode_db_path(home.path()), config);
  fs::remove(local);
  write_all(local, "db");
  write_all(config, "db");
  EXPECT_EQ(mimocode_db_path(home.path()), local);
}

std::vector<std::string> relative_names(const std::vector<SessionFileEntry>& found, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : found) out.push_back(e.path.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SessionWalk, CollectsJsonlFilesWithinTheDepth) {
  VANTREEL_POSIX_ONLY("symbolic links");
  vantreel::testing::TempHome home;
  const fs::path root = home.path() / "store";
  for (const char* f : {"top.jsonl", "a/one.jsonl", "a/b/two.jsonl", "a/b/c/three.jsonl", "a/b/c/d/four.jsonl",
                        "UPPER.JSONL", "x.jsonl.bak", "plain.json", ".jsonl", "dir.jsonl/inside.jsonl"}) {
    write_all(root / f, "{}\n");
  }
  fs::create_symlink(root / "a/one.jsonl", root / "link.jsonl");
  fs::create_symlink(root / "gone", root / "dangling.jsonl");
  struct Case {
    unsigned depth;
    std::vector<std::string> want;
  } cases[] = {
      {0, {}},
      {1, {"link.jsonl", "top.jsonl"}},
      {2, {"a/one.jsonl", "dir.jsonl/inside.jsonl", "link.jsonl", "top.jsonl"}},
      {4, {"a/b/c/three.jsonl", "a/b/two.jsonl", "a/one.jsonl", "dir.jsonl/inside.jsonl", "link.jsonl", "top.jsonl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    std::vector<SessionFileEntry> found;
    collect_session_files(root, c.depth, Family::Codex, found);
    EXPECT_EQ(relative_names(found, root), c.want);
    for (const auto& e : found) EXPECT_EQ(e.family, Family::Codex);
  }
}

TEST(SessionWalk, AppendsToTheListAndKeepsFileTimesToTheNanosecond) {
  vantreel::testing::TempHome home;
  const fs::path f = home.path() / "s/one.jsonl";
  write_all(f, "");
  vantreel::testing::set_mtime(f, 1'700'000'000, 123'456'789);
  std::vector<SessionFileEntry> found{{"/earlier", {}, Family::Claude}};
  collect_session_files(home.path() / "s", 2, Family::Codex, found);
  collect_session_files(home.path() / "missing", 2, Family::Codex, found);
  collect_session_files(f, 2, Family::Codex, found);  // a file, not a folder
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "/earlier");
#ifdef _WIN32
  // Windows keeps file times in 100 ns steps.
  EXPECT_EQ(found[1].modified.time_since_epoch(), std::chrono::nanoseconds(1'700'000'000'123'456'700));
#else
  EXPECT_EQ(found[1].modified.time_since_epoch(), std::chrono::nanoseconds(1'700'000'000'123'456'789));
#endif
  EXPECT_EQ(unix_seconds(found[1].modified), 1'700'000'000);
}

TEST(StoreDatabaseOpen, IsReadOnlyAndNeverCreatesAFile) {
  vantreel::testing::TempHome home;
  const fs::path missing = home.path() / "nothing.db";
  EXPECT_FALSE(open_store_database(missing));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(open_store_database(fs::path(std::string("/tmp/a\0b", 8))));
  EXPECT_FALSE(open_store_database(home.path() / "\xff.db"));

  const fs::path db = home.path() / "store.db";
  {
    vantreel::testing::FixtureDb fixture(db);
    fixture.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);");
  }
  auto opened = open_store_database(db);
  ASSERT_TRUE(opened);
  auto read = opened->prepare("SELECT v FROM t");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->step(), StoreStatement::Step::Row);
  EXPECT_EQ(read->integer(0), 7);
  auto write = opened->prepare("INSERT INTO t VALUES (8)");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->step(), StoreStatement::Step::Error);  // SQLITE_READONLY
  EXPECT_FALSE(opened->prepare("SELECT * FROM no_such_table"));
}

}  // namespace
}  // namespace vantreel::services::usage
