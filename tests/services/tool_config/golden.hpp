#pragma once
// Golden files of the tool-configuration tests (fixtures/ beside this header). With
// VANTREEL_WRITE_GOLDEN set, a mismatch also writes the actual bytes to "<golden>.actual" for
// review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/file_bytes.hpp"

namespace vantreel::testing {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(VANTREEL_TOOL_CONFIG_FIXTURES) / name;
}

inline std::string fixture(const std::string& name) {
  const auto path = fixture_path(name);
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return read_all(path);
}

inline void expect_golden(const std::string& actual, const std::string& name) {
  const std::string expected = fixture(name);
  EXPECT_EQ(actual, expected) << "golden " << name;
  if (actual != expected && std::getenv("VANTREEL_WRITE_GOLDEN") != nullptr)
    write_all(fixture_path(name + ".actual"), actual);
}

}  // namespace vantreel::testing
