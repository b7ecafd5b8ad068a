#pragma once
// A temporary HOME and a temporary tools folder handed to the catalogue as the resource folder's
// "tools" subfolder; the catalogue's process-wide slots are emptied again afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "services/tools/catalogue.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::tools::test {

class ToolsFixture : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::filesystem::path resources = home.path() / "resources";
  std::filesystem::path tools_dir = resources / "tools";

  void SetUp() override {
    std::filesystem::create_directories(tools_dir);
    set_resource_dir(resources);
    clear_tool_definitions();
  }
  void TearDown() override {
    reset_resource_dir();
    clear_tool_definitions();
  }

  static void write(const std::filesystem::path& path, std::string_view text) {
    testing::write_all(path, std::string(text));
  }
  static std::string read(const std::filesystem::path& path) { return testing::read_all(path); }

  // One tool folder: its paths.json and a mapping file (config.json unless named).
  void add_tool(const std::string& id, std::string_view paths_json, std::string_view mapping = "{}",
                std::string_view mapping_name = "config.json") {
    write(tools_dir / id / "paths.json", paths_json);
    write(tools_dir / id / std::string(mapping_name), mapping);
  }

  void write_overrides(std::string_view text) { write(home.data_dir() / "tool-paths.json", text); }
};

}  // namespace vantreel::services::tools::test
