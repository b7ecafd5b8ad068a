#include "utils/platform/installer_launch.hpp"

#include <gtest/gtest.h>

namespace vantreel::platform {
namespace {

TEST(WindowsInstallerLaunch, DetachedInItsOwnGroupWithTheQuotedPathAlone) {
  auto plan = windows_installer_launch(R"(C:\Users\A B\AppData\Local\Temp\vantreel-update-1\Vantreel_2.0.0_Windows_x64-setup.exe)");
  EXPECT_EQ(plan.creation_flags, 0x208u);
  EXPECT_FALSE(plan.inherit_handles);
  EXPECT_EQ(plan.command_line,
            R"("C:\Users\A B\AppData\Local\Temp\vantreel-update-1\Vantreel_2.0.0_Windows_x64-setup.exe")");
  EXPECT_EQ(windows_installer_launch(R"(C:\T\setup.exe)").command_line, R"(C:\T\setup.exe)");
}

}  // namespace
}  // namespace vantreel::platform
