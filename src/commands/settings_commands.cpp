#include "commands/settings_commands.hpp"

#include "commands/avatar_image.hpp"
#include "ipc/tray_state.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/platform/data_dir.hpp"

#include <openssl/evp.h>

namespace vantreel::commands::settings_commands {

namespace {
constexpr std::string_view kTarget = "vantreel_core::commands::settings_commands";

std::filesystem::path settings_path() { return platform::data_dir() / "settings.json"; }
std::filesystem::path avatar_path() { return platform::data_dir() / "avatar.png"; }

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<void> create_data_dir() {
  return create_private_folders(platform::data_dir());
}
}  // namespace

AppSettings get_settings() {
  auto path = settings_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return {};
  auto text = read_file(path);
  if (!text) {
    log::warnf(kTarget, "[Settings] Failed to read settings: {}", text.error());
    return {};
  }
  if (!utf8::is_valid(*text)) {
    log::warn(kTarget, "[Settings] Failed to read settings: stream did not contain valid UTF-8");
    return {};
  }
  auto s = records::read_text<AppSettings>(*text);
  if (!s) return {};
  return *s;
}

Result<void> save_settings(const AppSettings& settings, ipc::AppHandle& app) {
  if (auto r = create_data_dir(); !r) return r;
  // Through a temporary file and a rename: a reader never sees a half-written file, and a
  // failed write leaves the previous settings intact.
  if (auto r = write_file_atomic(settings_path(), records::write_pretty(settings), kPrivateFileMode); !r) return r;
  if (settings.locale) {
    auto* tray = app.states().find<ipc::TrayState>();
    if (tray && tray->replace_if_different(*settings.locale)) app.rebuild_tray_menu(*settings.locale);
  }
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
  auto r = write_file_atomic(avatar_path(), std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), kPrivateFileMode);
  if (!r) return make_error("save avatar: " + r.error());
  return {};
}

services::local_llm::SystemInfo get_system_info() { return services::local_llm::cached_system_info(); }

}  // namespace vantreel::commands::settings_commands
