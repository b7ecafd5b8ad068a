#pragma once
// A long sleep running under an executable name of the test's choosing (a copy of /bin/sleep in
// `dir`), for tests that find or end processes by name.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "utils/platform/process.hpp"

namespace vantreel::testing {

inline platform::Child start_named_sleep(const std::filesystem::path& dir, const std::string& name) {
  auto exe = dir / name;
  std::filesystem::copy_file("/bin/sleep", exe);
  platform::SpawnOptions o;
  o.program = exe.string();
  o.args = {"300"};
  auto c = platform::Child::spawn(o);
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

}  // namespace vantreel::testing
