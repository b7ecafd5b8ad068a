#include "commands/settings_commands.hpp"

#include "commands/avatar_image.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace vantreel::commands::settings_commands {

namespace {
constexpr std::string_view kTarget = "vantreel_core::commands::settings_commands";

std::filesystem::path settings_path() { return platform::data_dir() / "settings.json"; }
std::filesystem::path avatar_path() { return platform::data_dir() / "avatar.png"; }

nlohmann::ordered_json to_json(const AppSettings& s) {
  auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json j;
  j["locale"] = opt(s.locale);
  j["themeMode"] = opt(s.theme_mode);
  j["closeToTray"] = opt(s.close_to_tray);
  j["closeWindowBehaviorSet"] = opt(s.close_window_behavior_set);
  j["displayName"] = opt(s.display_name);
  return j;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<void> create_data_dir() {
  std::error_code ec;
  std::filesystem::create_directories(platform::data_dir(), ec);
  if (ec) return make_error(ec.message());
  return {};
}
}  // namespace

Result<AppSettings> read_app_settings(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return make_error("invalid JSON");
  AppSettings s;
  auto text_field = [](const nlohmann::json& v, std::optional<std::string>& out) -> bool {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto bool_field = [](const nlohmann::json& v, std::optional<bool>& out) -> bool {
    if (v.is_null()) return true;
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
  if (j.is_array()) {
    if (j.size() > 5) return make_error("trailing characters");
    bool ok = true;
    if (j.size() > 0) ok &= text_field(j[0], s.locale);
    if (j.size() > 1) ok &= text_field(j[1], s.theme_mode);
    if (j.size() > 2) ok &= bool_field(j[2], s.close_to_tray);
    if (j.size() > 3) ok &= bool_field(j[3], s.close_window_behavior_set);
    if (j.size() > 4) ok &= text_field(j[4], s.display_name);
    if (!ok) return make_error("invalid type");
    return s;
  }
  if (!j.is_object()) return make_error("invalid type: expected struct AppSettings");
  bool ok = true;
  if (auto it = j.find("locale"); it != j.end()) ok &= text_field(*it, s.locale);
  if (auto it = j.find("themeMode"); it != j.end()) ok &= text_field(*it, s.theme_mode);
  if (auto it = j.find("closeToTray"); it != j.end()) ok &= bool_field(*it, s.close_to_tray);
  if (auto it = j.find("closeWindowBehaviorSet"); it != j.end()) ok &= bool_field(*it, s.close_window_behavior_set);
  if (auto it = j.find("displayName"); it != j.end()) ok &= text_field(*it, s.display_name);
  if (!ok) return make_error("invalid type");
  return s;
}

std::string write_app_settings_pretty(const AppSettings& s) { return to_json(s).dump(2); }
std::string write_app_settings_compact(const AppSettings& s) { return to_json(s).dump(); }

AppSettings get_settings() {
  auto path = settings_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return {};
  auto text = read_file(path);
  if (!text) {
    log::warnf(kTarget, "[Settings] Failed to read settings: {}", text.error());
    return {};
  }
  auto s = read_app_settings(*text);
  if (!s) return {};
  return *s;
}

Result<void> save_settings(const AppSettings& settings, ipc::AppHandle& app) {
  if (auto r = create_data_dir(); !r) return r;
  // Through a temporary file and a rename: a reader never sees a half-written file, and a
  // failed write leaves the previous settings intact.
  if (auto r = write_file_atomic(settings_path(), write_app_settings_pretty(settings)); !r) return r;
  if (settings.locale && app.set_tray_language(*settings.locale)) app.rebuild_tray_menu(*settings.locale);
  return {};
}

std::optional<std::string> get_avatar() {
  auto bytes = read_file(avatar_path());
  if (!bytes) return std::nullopt;
  return "data:image/png;base64," + base64(*bytes);
}

Result<void> set_avatar(const std::string& source_path) {
  auto img = avatar_image::decode_file(source_path);
  if (!img) return make_error("read image: " + img.error());
  auto [w, h] = avatar_image::fit_within(img->width, img->height, kAvatarBound);
  auto scaled = avatar_image::resize(*img, w, h);
  if (auto r = create_data_dir(); !r) return r;
  auto png = avatar_image::encode_png(scaled);
  if (!png) return make_error("save avatar: " + png.error());
  auto r = write_file_atomic(avatar_path(), std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (!r) return make_error("save avatar: " + r.error());
  return {};
}

services::local_llm::SystemInfo get_system_info() { return services::local_llm::collect_system_info(); }

}  // namespace vantreel::commands::settings_commands
