#include "utils/platform/tool_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_bin.hpp"
#include "support/log_capture.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::platform {
namespace {

using namespace std::chrono_literals;

TEST(ParseVersionOutput, TakesTheFirstVersionLikeToken) {
  struct Case {
    const char* out;
    const char* err;
    std::optional<std::string> version;
  } cases[] = {
      {"tool v1.2.3\n", "", "1.2.3"},
      {"", "1.2.3\n", "1.2.3"},
      {"version 2\n", "", std::nullopt},
      {"\x1b[32m1.4.0\x1b[0m\n", "", "1.4.0"},
      {"codex-cli 0.177.3\r\n", "", "0.177.3"},
      {"banner\nrelease v10.0 and 3.1\n", "", "3.1"},  // digits first, then the v form, per line
      {"v\n", "vx.1 \x1b" "9.9", std::nullopt},           // ESC drops the character after it
      {"\x01\xff garbage \xfe\n", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(parse_version_output(c.out, c.err), c.version);
  }
}

TEST(ProbeCommandVersion, VersionsFailuresAndHangs) {
  testing::FakeBin bin(true);
  bin.add_script("good", "echo 'good 2.5.1'");
  bin.add_script("failing", "echo 'failing 1.0.0' >&2; exit 3");  // the status does not matter
  bin.add_script("garbage", "printf '\\001\\377 no version here'");
  bin.add_script("hangs", "sleep 30 & wait");

  EXPECT_EQ(probe_command_version("good"), "2.5.1");
  EXPECT_EQ(probe_command_version("failing"), "1.0.0");
  EXPECT_EQ(probe_command_version("garbage"), std::nullopt);

  testing::LogCapture log;
  EXPECT_EQ(probe_command_version("missing-tool"), std::nullopt);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_command_version("hangs", 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the body sleeps 30 s
  EXPECT_TRUE(log.contains("[platform] Version check timed out for 'hangs' (>300ms)"));
  bool failed = false;
  for (const auto& m : log.messages()) failed = failed || m.rfind("[platform] Version check failed for 'missing-tool': ", 0) == 0;
  EXPECT_TRUE(failed);
}

TEST(ProbePythonModule, ExitCodeOrOutputCounts) {
  testing::FakeBin bin(true);
  bin.add_script("python", R"(case "$2" in
  quiet_ok) exit 0 ;;
  loud_fail) echo "loud 1.0"; exit 1 ;;
  silent_fail) exit 1 ;;
  hang) exec sleep 30 ;;
esac)");
  EXPECT_TRUE(probe_python_module("quiet_ok"));
  EXPECT_TRUE(probe_python_module("loud_fail"));
  EXPECT_FALSE(probe_python_module("silent_fail"));
  testing::LogCapture log;
  EXPECT_FALSE(probe_python_module("hang", 200ms));
  EXPECT_TRUE(log.contains("[platform] Python module check timed out for 'hang' (>200ms)"));
}

}  // namespace
}  // namespace vantreel::platform
