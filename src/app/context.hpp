#pragma once
// The fixed description of the program that the shell needs before it opens a window.
#include "app/embedded_assets.hpp"
#include "shell/shell.hpp"
#include "utils/platform/data_dir.hpp"

#include <string>
#include <vector>

namespace vantreel::app {

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<shell::WindowConfig> windows;  // created at start, in order
  const EmbeddedAssetTable* assets = nullptr;
};

inline constexpr const char* kAppVersion = "5.3.7";

ApplicationContext build_generated_context(const EmbeddedAssetTable& assets = EmbeddedAssetTable::builtin());

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Exits the
// process with code 101 when the build fails.
ApplicationContext build_context_on_large_stack();

}  // namespace vantreel::app
