#include "services/tools/install_lookups.hpp"

#include <gtest/gtest.h>

#include "support/fake_registry.hpp"
#include "utils/platform/environment.hpp"
#include "support/log_capture.hpp"
#include "tools_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tools::test {
namespace {

using platform::lower_text;
using platform::UninstallEntry;
using platform::UninstallRoot;
using testing::FakeRegistry;

TEST(InstallHintMatches, NamesAndPrefixesIgnoreCaseAndNeedASpace) {
  std::vector<std::string> names = {lower_text("Editor")}, prefixes = {lower_text("Suite")};
  struct Case {
    const char* display;
    bool match;
  } cases[] = {{"editor", true}, {"EDITOR", true}, {"Suite", true}, {"Suite 1.2.0", true}, {"SuiteHelper", false},
               {"My Editor", false}, {"ÉDITEUR", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(install_hint_matches(lower_text(c.display), names, prefixes), c.match);
  }
  EXPECT_TRUE(install_hint_matches(" lead", {}, {""}));
}

class InstallLookups : public ToolsFixture {
 protected:
  FakeRegistry registry;
  std::filesystem::path app_dir = home.path() / "Programs" / "Acme Editor";
  std::filesystem::path exe = app_dir / "editor.exe";

  void SetUp() override {
    ToolsFixture::SetUp();
    write(exe, "MZ");
  }
  static records::PathsConfig hinted(std::vector<std::string> names, std::vector<std::string> prefixes = {},
                                     std::optional<std::string> publisher = std::nullopt) {
    records::PathsConfig c;
    c.install_hints = records::InstallHints{std::move(names), std::move(prefixes), std::move(publisher), std::nullopt, {}};
    return c;
  }
  UninstallEntry entry(std::string name, std::optional<std::string> icon, std::optional<std::string> location,
                       std::optional<std::string> publisher = std::nullopt, std::optional<std::string> version = std::nullopt) {
    return UninstallEntry{"{key}", std::move(name), std::move(publisher), std::move(icon), std::move(location), std::move(version)};
  }
};

TEST_F(InstallLookups, IconThenLocationFirstUsableEntryAcrossRoots) {
  struct Case {
    const char* what;
    std::vector<std::pair<UninstallRoot, UninstallEntry>> entries;
    std::optional<std::string> expected;
  };
  const std::string quoted_icon = "\"" + exe.string() + "\",0";
  const std::string missing = (home.path() / "gone.exe").string();
  Case cases[] = {
      {"quoted icon with index", {{UninstallRoot::LocalMachine, entry("Editor", quoted_icon, std::nullopt)}}, exe.string()},
      {"missing icon falls back to the location",
       {{UninstallRoot::LocalMachine, entry("Editor", missing, "  \"" + app_dir.string() + "\" ")}}, app_dir.string()},
      {"an empty machine entry does not hide the user's",
       {{UninstallRoot::LocalMachine, entry("Editor", missing, std::nullopt)},
        {UninstallRoot::CurrentUser, entry("Editor", exe.string(), std::nullopt)}},
       exe.string()},
      {"other names are passed over", {{UninstallRoot::LocalMachineWow64, entry("Other", exe.string(), std::nullopt)}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegistry r;
    for (const auto& [root, e] : c.entries) r.add(root, e);
    EXPECT_EQ(registry_install_hint(hinted({"Editor"}), r), c.expected);
  }
}

TEST_F(InstallLookups, PublisherMustBeContained) {
  registry.add(UninstallRoot::LocalMachine, entry("Editor", exe.string(), std::nullopt, std::nullopt));
  EXPECT_EQ(registry_install_hint(hinted({"Editor"}, {}, "Acme"), registry), std::nullopt);
  registry.add(UninstallRoot::CurrentUser, entry("Editor", exe.string(), std::nullopt, "Acme, Inc."));
  testing::LogCapture log;
  EXPECT_EQ(registry_install_hint(hinted({"Editor"}, {}, "acme"), registry), exe.string());
  EXPECT_TRUE(log.contains("[InstallHints] Registry hit (DisplayIcon): Editor → " + exe.string()));
}

TEST_F(InstallLookups, VersionSkipsEmptyValuesAndUnopenableRoots) {
  registry.make_unopenable(UninstallRoot::LocalMachine);
  registry.add(UninstallRoot::LocalMachineWow64, entry("Suite 2", std::nullopt, std::nullopt, std::nullopt, "  "));
  registry.add(UninstallRoot::CurrentUser, entry("Suite", std::nullopt, std::nullopt, std::nullopt, " 2.4.1 "));
  auto hints = *hinted({}, {"Suite"}).install_hints;
  EXPECT_EQ(registry_version(hints, registry), "2.4.1");
  EXPECT_EQ(registry_version(records::InstallHints{}, registry), std::nullopt);
  EXPECT_EQ(registry_version(hints, platform::system_registry()), std::nullopt);  // this machine has none
}

TEST_F(InstallLookups, StorePackageByFamilyNameOrItsBeta) {
  auto packages = home.path() / "Packages";
  std::filesystem::create_directories(packages / "Vendor.OtherApp_abc");
  std::filesystem::create_directories(packages / "Vendor.AppBeta_8wekyb3d8bbwe");
  EXPECT_EQ(find_store_app(packages, "shell:AppsFolder\\Vendor.App_8wekyb3d8bbwe!App"), packages / "Vendor.AppBeta_8wekyb3d8bbwe");
  EXPECT_EQ(find_store_app(packages, "shell:AppsFolder\\Vendor.Missing_x!App"), std::nullopt);
  EXPECT_EQ(find_store_app(home.path() / "none", "Vendor.App"), std::nullopt);
}

TEST_F(InstallLookups, ResolveExecutableJoinsAnInstallFolderWithTheImageName) {
  VANTREEL_SKIP_ON_WINDOWS("the definitions name Linux paths only");
  add_tool("editor", R"({"name": "Editor", "category": "IDE",
    "paths": {"linux": ["/nonexistent/a/editor.exe", "/nonexistent/b/other.exe"]},
    "installHints": {"windowsDisplayNames": ["Editor"]}})");
  registry.add(UninstallRoot::LocalMachine, entry("Editor", std::nullopt, app_dir.string()));
  EXPECT_EQ(resolve_tool_executable("editor", registry), exe.string());
  std::filesystem::remove(exe);
  EXPECT_EQ(resolve_tool_executable("editor", registry), std::nullopt);
  EXPECT_EQ(resolve_tool_executable("unknown", registry), std::nullopt);
}

}  // namespace
}  // namespace vantreel::services::tools::test
