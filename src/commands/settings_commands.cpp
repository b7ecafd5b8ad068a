#include "commands/settings_commands.hpp"

#include "commands/avatar_image.hpp"
#include "ipc/tray_state.hpp"
#include "utils/file_keep.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/platform/data_dir.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "utils/platform/file_io.hpp"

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

// The file as it is: nothing when missing; `usable` false when it exists but cannot be read as
// settings (the next save moves it aside first).
struct StoredSettings {
  AppSettings settings;
  nlohmann::ordered_json members = nlohmann::ordered_json::object();  // every member, unknown ones too
  bool usable = true;
};

StoredSettings load_stored(bool quiet) {
  StoredSettings out;
  auto path = settings_path();
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)) || ec) return out;
  out.usable = false;
  auto text = read_file(path);
  if (!text) {
    if (!quiet) log::warnf(kTarget, "[Settings] Failed to read settings: {}", text.error());
    return out;
  }
  if (!utf8::is_valid(*text)) {
    if (!quiet) log::warn(kTarget, "[Settings] Failed to read settings: stream did not contain valid UTF-8");
    return out;
  }
  auto s = records::read_text<AppSettings>(*text);
  if (!s) {
    if (!quiet) log::warnf(kTarget, "[Settings] Failed to read settings: {}", s.error());
    return out;
  }
  auto members = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (members.is_object()) out.members = std::move(members);
  out.settings = *s;
  out.usable = true;
  return out;
}

// The new settings over the stored members: members this build does not know stay as they were.
std::string settings_text(const AppSettings& settings, nlohmann::ordered_json members) {
  std::string text = records::write_pretty(settings);
  auto known = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!known.is_object()) return text;
  bool unknown = false;
  for (auto& [key, value] : members.items()) unknown |= !known.contains(key);
  if (!unknown) return text;
  for (auto& [key, value] : known.items()) members[key] = value;
  return members.dump(2);
}
}  // namespace

AppSettings get_settings() { return load_stored(false).settings; }

Result<void> save_settings(const AppSettings& settings, ipc::AppHandle& app) {
  if (auto r = create_data_dir(); !r) return r;
  StoredSettings stored = load_stored(true);
  // Anything but a regular file (a link, a folder) is not moved: the write below replaces a link
  // and fails on a folder, neither of which loses what the user wrote.
  if (!stored.usable)
    if (auto kept = keep_unusable_file(settings_path(), kTarget, "[Settings]"); !kept)
      return make_error(fmt::format("settings.json could not be read and could not be moved aside ({}); it was left as it is", kept.error()));
  // Through a temporary file and a rename: a reader never sees a half-written file, and a
  // failed write leaves the previous settings intact.
  if (auto r = write_file_atomic(settings_path(), settings_text(settings, std::move(stored.members)), kPrivateFileMode); !r) return r;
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
