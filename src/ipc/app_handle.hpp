#pragma once
// What commands reach of the application.
#include "utils/result.hpp"
#include "utils/runtime.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantreel::ipc {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void emit(std::string_view /*event*/, std::string /*payload_json*/) {}
  virtual Result<std::filesystem::path> app_log_dir() { return make_error("no log folder"); }
  virtual void request_exit(int /*code*/) {}
  virtual void app_ready() {}
  virtual void rebuild_tray_menu(std::string_view /*lang*/) {}
  // Compares the tray language with lang and replaces it when they differ; true when replaced.
  virtual bool set_tray_language(std::string_view /*lang*/) { return false; }
  virtual Runtime& runtime() = 0;
};

}  // namespace vantreel::ipc
