#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_bin.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/path_lookup.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempHome;

constexpr auto kExec = fs::perms::owner_all;
constexpr auto kNoExec = fs::perms::owner_read | fs::perms::owner_write;

void put(const fs::path& p, fs::perms perms) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, perms, fs::perm_options::replace);
}

// Folders a, b and c under a temporary home, each holding some of the candidates.
struct Layout {
  TempHome home;
  fs::path dir(const char* name) const { return home.path() / name; }
  Layout() {
    put(dir("a") / "both", kExec);
    put(dir("b") / "both", kExec);
    put(dir("a") / "plain", kNoExec);  // not executable: skipped
    put(dir("b") / "plain", kExec);
    fs::create_directories(dir("a") / "folder");  // a folder, even an executable one, is no program
    put(dir("b") / "folder", kExec);
    put(dir("c") / "only-c", kExec);
    put(dir("a") / "noexec-only", kNoExec);
  }
};

TEST(FindInPath, FollowsPathOrderAndTakesOnlyExecutableFiles) {
  Layout l;
  ScopedEnv path("PATH", l.dir("a").string() + ":" + l.dir("missing").string() + ":" + l.dir("b").string() + ":" +
                             l.dir("c").string());
  struct Case {
    const char* name;
    std::optional<fs::path> expected;
  } cases[] = {
      {"both", l.dir("a") / "both"},
      {"plain", l.dir("b") / "plain"},
      {"folder", l.dir("b") / "folder"},
      {"only-c", l.dir("c") / "only-c"},
      {"noexec-only", std::nullopt},
      {"not-installed-anywhere", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_in_path(c.name);
    if (c.expected) EXPECT_EQ(found, c.expected->string()) << c.name;
    else EXPECT_FALSE(found.has_value()) << c.name << " -> " << found.value_or("");
  }
}

TEST(FindInPath, NamesWithAFolderPartIgnorePath) {
  Layout l;
  ScopedEnv path("PATH", l.dir("c").string());
  auto cwd = fs::current_path();
  fs::current_path(l.home.path());
  auto relative = find_in_path("a/both");
  auto dot = find_in_path("./b/plain");
  auto not_exec = find_in_path("a/plain");
  auto not_on_path = find_in_path("b/only-c");
  fs::current_path(cwd);
  EXPECT_EQ(relative, (l.dir("a") / "both").string());
  EXPECT_EQ(dot, (l.home.path() / "./b/plain").string());
  EXPECT_FALSE(not_exec.has_value());
  EXPECT_FALSE(not_on_path.has_value());
  EXPECT_EQ(find_in_path((l.dir("b") / "both").string()), (l.dir("b") / "both").string());
}

TEST(FindInPath, MissingOrEmptyPathYieldsNothing) {
  Layout l;
  {
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_FALSE(find_in_path("sh").has_value());
  }
  // Empty entries (leading, inner, trailing) never stand for the current folder: a file planted
  // there under a tool's name is not started.
  for (const std::string& value : {l.dir("c").string() + ":", ":" + l.dir("c").string(), l.dir("c").string() + "::"}) {
    SCOPED_TRACE(value);
    ScopedEnv empty_entry("PATH", value);
    auto cwd = fs::current_path();
    fs::current_path(l.dir("b"));
    auto found = find_in_path("both");
    fs::current_path(cwd);
    EXPECT_FALSE(found.has_value());
  }
}

TEST(FindInPath, FakeBinShadowsTheSystemCommand) {
  testing::FakeBin bin;
  auto fake = bin.add_script("sh", "exit 0");
  EXPECT_EQ(find_in_path("sh"), fake.string());
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // valid CJK kept
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8" "x", "\xEF\xBF\xBD" "x"},                 // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"end\xF0\x9F", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantreel::platform
