#include "utils/platform/path_lookup.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/temp_home.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::FILE* f = _wfopen(p.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST(WindowsPathLookup, SemicolonsQuotedEntriesAndPathExt) {
  testing::TempHome home;
  auto a = home.path() / "a";
  auto semi = home.path() / "with;semicolon";
  auto b = home.path() / "b";
  touch(a / "tool.cmd");
  touch(semi / "quoted.exe");
  touch(b / "tool.exe");
  touch(b / "bare");       // no extension: not a program
  touch(b / "data.txt");   // an extension that PATHEXT does not list
  _putenv_s("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  std::string path = a.string() + ";;\"" + semi.string() + "\";" + b.string();

  struct Case {
    const char* name;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"tool", a / "tool.cmd"},           // first folder wins, with its extension
      {"tool.exe", b / "tool.exe"},       // a listed extension is taken as given
      {"TOOL.EXE", b / "TOOL.EXE"},
      {"quoted", semi / "quoted.exe"},    // a quoted entry may hold ";"
      {"bare", std::nullopt},
      {"data.txt", std::nullopt},
      {"data", std::nullopt},
      {"missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_executable_in(c.name, path);
    if (!c.expected) {
      EXPECT_FALSE(found) << c.name << " -> " << found->string();
      continue;
    }
    ASSERT_TRUE(found) << c.name;
    EXPECT_TRUE(fs::equivalent(*found, *c.expected)) << c.name << " -> " << found->string();
  }
  EXPECT_FALSE(find_executable_in("tool", std::nullopt));
  // A name with a folder in it is resolved against the given folder, not PATH.
  EXPECT_TRUE(find_executable_in((b / "tool").string(), std::nullopt));

  // PATHEXT decides which extensions are programs.
  _putenv_s("PATHEXT", ".TXT");
  EXPECT_TRUE(find_executable_in("data", path));
  EXPECT_FALSE(find_executable_in("quoted", path));
  _putenv_s("PATHEXT", ".COM;.EXE;.BAT;.CMD");
}

TEST(WindowsPathLookup, FindInPathReadsThePathVariable) {
  auto cmd = find_in_path("cmd");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(fs::path(*cmd).filename().string().size(), 7u);  // "cmd.exe" in whatever case
  EXPECT_FALSE(find_in_path("vantreel-no-such-program"));
}

}  // namespace
}  // namespace vantreel::platform
