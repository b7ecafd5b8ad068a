#pragma once
// The user's settings (settings.json) and the main window's last size and place (window-state.json).
#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.hpp"

namespace vantreel::records {

// Every field optional; all five keys are always written, an unset one as null.
struct AppSettings {
  std::optional<std::string> locale;
  std::optional<std::string> theme_mode;
  std::optional<bool> close_to_tray;
  std::optional<bool> close_window_behavior_set;
  std::optional<std::string> display_name;

  bool operator==(const AppSettings&) const = default;
};

// All five fields required.
struct WindowStateRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;

  bool operator==(const WindowStateRecord&) const = default;
};

template <>
struct RecordDef<AppSettings> {
  static const RecordSchema& schema();
};

template <>
struct RecordDef<WindowStateRecord> {
  static const RecordSchema& schema();
};

}  // namespace vantreel::records
