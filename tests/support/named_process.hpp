#pragma once
// A long sleep running under an executable name of the test's choosing (a copy of /bin/sleep in
// `dir`), for tests that find or end processes by name.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "utils/platform/process.hpp"

namespace vantreel::testing {

// On Windows the copy is of the stand-in llama-server in its "sleep" mode, named <name>.exe (the
// suites that start it define VANTREEL_STUB_LLAMA_SERVER).
inline platform::Child start_named_sleep(const std::filesystem::path& dir, const std::string& name) {
  platform::SpawnOptions o;
#ifdef _WIN32
  auto exe = dir / (name + ".exe");
  std::filesystem::copy_file(VANTREEL_STUB_LLAMA_SERVER, exe);
  o.args = {"sleep"};
#else
  auto exe = dir / name;
  std::filesystem::copy_file("/bin/sleep", exe);
  o.args = {"300"};
#endif
  o.program = exe.string();
  auto c = platform::Child::spawn(o);
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

}  // namespace vantreel::testing
