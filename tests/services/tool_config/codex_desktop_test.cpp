#include "services/tool_config/codex_desktop.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_all;
using testing::write_all;

constexpr std::uint64_t kNow = 1'766'750'000'000;

json atoms_of(const fs::path& codex_dir) {
  return json::parse(read_all(codex_dir / ".codex-global-state.json"))["electron-persisted-atom-state"];
}

TEST(CodexDesktopLocator, FindsNothingOnThisMachineAndSaysSo) {
  testing::TempHome home;
  EXPECT_EQ(find_codex_desktop_exe(), std::nullopt);
  EXPECT_EQ(find_codex_store_app(), std::nullopt);
  auto none = locate_codex_desktop(home.path() / "tools");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kCodexDesktopNotFound);

  // The tool definition's launch URI is the last resort.
  write_all(home.path() / "tools" / "codexdesktop" / "paths.json", R"({"name": "Codex", "launchUri": "codex://open"})");
  auto found = locate_codex_desktop(home.path() / "tools");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, CodexDesktopLaunch::Kind::ShellOpen);
  EXPECT_EQ(found->target, "codex://open");
  write_all(home.path() / "tools" / "codexdesktop" / "paths.json", R"({"launchUri": 5})");
  EXPECT_EQ(read_codexdesktop_launch_uri(home.path() / "tools"), std::nullopt);
}

TEST(CodexDesktopLocator, ExecutableAndStorePackageRules) {
  testing::TempHome home;
  const fs::path local = home.path() / "LocalAppData";
  const fs::path on_path = home.path() / "bin" / "Codex.exe";
  write_all(on_path, "");
  EXPECT_EQ(find_codex_desktop_exe_in(std::nullopt, on_path), on_path);
  EXPECT_EQ(find_codex_desktop_exe_in(local, std::nullopt), std::nullopt);
  write_all(local / "Programs" / "Codex" / "Codex.exe", "");
  EXPECT_EQ(find_codex_desktop_exe_in(local, on_path), local / "Programs" / "Codex" / "Codex.exe");

  struct Case {
    std::vector<std::string> folders;
    std::optional<std::string> launch;
  } cases[] = {
      {{"OpenAI.CodexBeta_2p2nqsd0c76g0", "OpenAI.Codex_2p2nqsd0c76g0"}, "shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App"},
      {{"OpenAI.CodexBeta_a"}, "shell:AppsFolder\\OpenAI.CodexBeta_a!App"},
      {{"OpenAI.Codex.Preview_x", "Other_y"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folders.empty() ? "none" : c.folders.front());
    testing::TempHome h;
    fs::create_directories(h.path() / "Packages");
    for (const auto& f : c.folders) fs::create_directories(h.path() / "Packages" / f);
    EXPECT_EQ(find_codex_store_app_in(h.path()), c.launch);
  }
}

TEST(CodexOnboarding, FreshFolderGetsEverySettledAtom) {
  testing::TempHome home;
  const fs::path codex = home.path() / "a" / "b" / ".codex";
  ASSERT_TRUE(bypass_onboarding(codex, kNow));
  EXPECT_EQ(json::parse(read_all(codex / ".codex-global-state.json")),
            json::parse(R"({"electron-persisted-atom-state": {
              "agent-mode-by-host-id": {"local": "full-access"},
              "electron:onboarding-override": "auto",
              "electron:onboarding-projectless-completed": true,
              "electron:onboarding-welcome-pending": false,
              "last_completed_onboarding": 1766750000000,
              "skip-full-access-confirm": true}})"));
  EXPECT_FALSE(fs::exists(codex / ".codex-global-state.json.bak"));
}

TEST(CodexOnboarding, KeepsForeignStateAndWritesOnlyOnChange) {
  testing::TempHome home;
  const fs::path codex = home.path() / ".codex";
  const std::string before = R"({"other": [1, 2], "electron-persisted-atom-state": {
      "electron:onboarding-welcome-pending": "false", "last_completed_onboarding": 42,
      "agent-mode-by-host-id": {"local": "ask", "remote": "x"}, "theme": "dark"}})";
  write_all(codex / ".codex-global-state.json", before);
  ASSERT_TRUE(bypass_onboarding(codex, kNow));
  EXPECT_EQ(read_all(codex / ".codex-global-state.json.bak"), before);
  json atoms = atoms_of(codex);
  EXPECT_EQ(atoms["electron:onboarding-welcome-pending"], false);  // the text "false" is not false
  EXPECT_EQ(atoms["last_completed_onboarding"], 42);
  EXPECT_EQ(atoms["agent-mode-by-host-id"], json::parse(R"({"local": "ask", "remote": "x"})"));
  EXPECT_EQ(atoms["theme"], "dark");
  EXPECT_EQ(json::parse(read_all(codex / ".codex-global-state.json"))["other"], json::parse("[1, 2]"));

  // Settled now: a second run writes nothing (the backup stays the first one).
  const std::string settled = read_all(codex / ".codex-global-state.json");
  write_all(codex / ".codex-global-state.json.bak", "marker");
  ASSERT_TRUE(bypass_onboarding(codex, kNow + 1));
  EXPECT_EQ(read_all(codex / ".codex-global-state.json"), settled);
  EXPECT_EQ(read_all(codex / ".codex-global-state.json.bak"), "marker");

  // A null last_completed_onboarding gets the current time.
  write_all(codex / ".codex-global-state.json", R"({"electron-persisted-atom-state": {"last_completed_onboarding": null}})");
  ASSERT_TRUE(bypass_onboarding(codex, kNow));
  EXPECT_EQ(atoms_of(codex)["last_completed_onboarding"], kNow);
}

TEST(CodexOnboarding, AStateFileItCannotUseIsLeftAlone) {
  for (const char* bytes : {"{not json", "[1, 2]", "\"text\"", "{\"a\": \"\xff\"}"}) {
    SCOPED_TRACE(bytes);
    testing::TempHome home;
    const fs::path codex = home.path() / ".codex";
    write_all(codex / ".codex-global-state.json", bytes);
    EXPECT_FALSE(bypass_onboarding(codex, kNow));
    EXPECT_EQ(read_all(codex / ".codex-global-state.json"), bytes);
    EXPECT_FALSE(fs::exists(codex / ".codex-global-state.json.bak"));
  }
}

}  // namespace
}  // namespace vantreel::services::tool_config
