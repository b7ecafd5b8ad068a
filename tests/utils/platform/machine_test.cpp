#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/fake_bin.hpp"
#include "support/fake_registry.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/machine.hpp"
#include "utils/platform/registry.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;

TEST(MachineId, FirstNonEmptyTrimmedCandidateWins) {
  testing::TempHome home;
  auto write = [&](const char* name, const char* text) {
    auto p = home.path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  };
  auto id = write("id", "0123456789abcdef0123456789abcdef\n");
  auto blank = write("blank", " \n\t\n");
  auto padded = write("padded", "  fedcba9876543210  \r\n");
  auto missing = home.path() / "missing";

  EXPECT_EQ(machine_id_from({id}), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(machine_id_from({missing, blank, padded, id}), "fedcba9876543210");
  EXPECT_FALSE(machine_id_from({missing, blank}).has_value());
  EXPECT_FALSE(machine_id_from({}).has_value());
}

TEST(ShellOpen, HandsThePathToXdgOpenWithoutWaiting) {
  testing::TempHome home;
  testing::FakeBin bin(/*isolate=*/true);
  auto seen = home.path() / "seen";
  auto release = home.path() / "release";
  // The opener records its argument, then stays until the test releases it: shell_open would
  // never return here if it waited for the opener. The wait is bounded and ends once the
  // temporary home is gone, so an opener released too late never outlives the test run.
  bin.add_script("xdg-open", "printf '%s' \"$1\" > \"$0.tmp\"\nmv \"$0.tmp\" '" + seen.string() +
                                 "'\ni=0\nwhile [ ! -e '" + release.string() + "' ] && [ -d '" +
                                 home.path().string() + "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done");
  ASSERT_TRUE(shell_open("https://example.invalid/a b?x=1&y=\"2\"").ok());
  for (int i = 0; i < 2000 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ofstream(release) << "";
  std::ifstream in(seen);
  std::string arg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(arg, "https://example.invalid/a b?x=1&y=\"2\"");
}

TEST(ShellOpen, ErrorWhenXdgOpenIsMissing) {
  testing::FakeBin bin;
  testing::ScopedEnv path("PATH", bin.dir().string());
  auto r = shell_open("/tmp");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "xdg-open is not available on this system");
}

TEST(Registry, LinuxHasNone) {
  const Registry& reg = system_registry();
  EXPECT_FALSE(reg.has_registry());
  EXPECT_FALSE(reg.machine_guid().has_value());
  for (auto root : kUninstallRoots) {
    auto entries = reg.uninstall_entries(root);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(), kNoRegistry);
  }
}

}  // namespace
}  // namespace vantreel::platform
