#pragma once
// An application on the headless shell, against a temporary HOME.
#include "app/application.hpp"
#include "app/context.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace vantreel::app::test {

class AppFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { store_tray_icon_bytes(std::span(generated::kTrayIconPng, generated::kTrayIconPngSize)); }

  void SetUp() override {
    app = std::make_unique<Application>(sh, rt, ctx, [this] { exit_cleanups++; });
    app->install_handlers();
    ASSERT_TRUE(app->create_windows().ok());
    sh.clear_operations();
  }

  // Set-up services that note where in the shell's operations each step ran.
  SetupServices services() {
    SetupServices s;
    s.cleanup_stale_server = [this] { marks.push_back("cleanup@" + std::to_string(sh.operations().size())); };
    s.start_codex_proxy = [this](Runtime&) { marks.push_back("proxy@" + std::to_string(sh.operations().size())); };
    s.set_resource_dir = [this](const std::filesystem::path& p) { resource_dirs.push_back(p); };
    s.attach_log = [this](const std::filesystem::path&) -> Result<void> {
      marks.push_back("log@" + std::to_string(sh.operations().size()));
      return {};
    };
    s.safety_delay = std::chrono::hours(1);
    return s;
  }

  void write_data_file(const std::string& name, const std::string& text) {
    ASSERT_TRUE(write_file_atomic(home.data_dir() / name, text).ok());
  }

  static std::size_t index_of(const std::vector<std::string>& ops, const std::string& op) {
    auto it = std::find(ops.begin(), ops.end(), op);
    return it == ops.end() ? ops.size() + 1000 : static_cast<std::size_t>(it - ops.begin());
  }

  vantreel::testing::TempHome home;
  shell::HeadlessShell sh;
  Runtime rt{2};
  ApplicationContext ctx = build_generated_context();
  int exit_cleanups = 0;
  std::vector<std::string> marks;
  std::vector<std::filesystem::path> resource_dirs;
  std::unique_ptr<Application> app;
};

}  // namespace vantreel::app::test
