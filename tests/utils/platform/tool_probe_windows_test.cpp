#include "utils/platform/tool_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_cmd.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace vantreel::platform {
namespace {

using namespace std::chrono_literals;

// The probes run npm's .cmd shims and real programs alike; a hanging one is ended with its tree.
TEST(WindowsToolProbe, BatchShimsFailuresAndHangs) {
  testing::TempHome home;
  testing::FakeCmdBin bin(home.path() / "bin");
  bin.add("good", "echo good 2.5.1");
  bin.add("failing", "echo failing 1.0.0 1>&2\r\nexit /b 3");  // the status does not matter
  bin.add("hangs", std::string("\"") + VANTREEL_TEST_CHILD + "\" --sleep");

  EXPECT_EQ(probe_command_version("good"), "2.5.1");
  EXPECT_EQ(probe_command_version("failing"), "1.0.0");

  testing::LogCapture log;
  EXPECT_EQ(probe_command_version("missing-tool"), std::nullopt);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_command_version("hangs", 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(log.contains("[platform] Version check timed out for 'hangs' (>300ms)"));
  bool failed = false;
  for (const auto& m : log.messages()) failed = failed || m.rfind("[platform] Version check failed for 'missing-tool': ", 0) == 0;
  EXPECT_TRUE(failed);
}

TEST(WindowsToolProbe, PythonModuleByExitCodeOrOutput) {
  testing::TempHome home;
  testing::FakeCmdBin bin(home.path() / "bin");
  bin.add("python",
          "goto %~2\r\n"
          ":quiet_ok\r\nexit /b 0\r\n"
          ":loud_fail\r\necho loud 1.0\r\nexit /b 1\r\n"
          ":silent_fail\r\nexit /b 1");
  EXPECT_TRUE(probe_python_module("quiet_ok"));
  EXPECT_TRUE(probe_python_module("loud_fail"));
  EXPECT_FALSE(probe_python_module("silent_fail"));
}

}  // namespace
}  // namespace vantreel::platform
