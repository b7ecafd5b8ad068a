#include "records/app_settings.hpp"

namespace vantreel::records {

const RecordSchema& RecordDef<AppSettings>::schema() {
  static const RecordSchema s = Record<AppSettings>("AppSettings")
                                    .field("locale", &AppSettings::locale).with_default()
                                    .field("themeMode", &AppSettings::theme_mode).with_default()
                                    .field("closeToTray", &AppSettings::close_to_tray).with_default()
                                    .field("closeWindowBehaviorSet", &AppSettings::close_window_behavior_set).with_default()
                                    .field("displayName", &AppSettings::display_name).with_default()
                                    .build();
  return s;
}

const RecordSchema& RecordDef<WindowStateRecord>::schema() {
  static const RecordSchema s = Record<WindowStateRecord>("WindowStateRecord")
                                    .field("width", &WindowStateRecord::width)
                                    .field("height", &WindowStateRecord::height)
                                    .field("x", &WindowStateRecord::x)
                                    .field("y", &WindowStateRecord::y)
                                    .field("maximized", &WindowStateRecord::maximized)
                                    .build();
  return s;
}

}  // namespace vantreel::records
