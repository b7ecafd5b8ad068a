#pragma once
// The language of the tray menu, a managed state. Held only to compare, copy or replace the text.
#include <mutex>
#include <string>
#include <string_view>

namespace vantreel::ipc {

struct TrayState {
  std::mutex mu;
  std::string lang = "en";

  // Replaces the language when it differs; true when it was replaced.
  bool replace_if_different(std::string_view new_lang) {
    std::lock_guard lock(mu);
    if (lang == new_lang) return false;
    lang = std::string(new_lang);
    return true;
  }
  std::string get() {
    std::lock_guard lock(mu);
    return lang;
  }
};

}  // namespace vantreel::ipc
