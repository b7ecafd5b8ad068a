#include "services/local_llm/model_settings.hpp"

#include "utils/file_keep.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/file_io.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

namespace vantreel::services::local_llm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::local_model_settings";
constexpr std::size_t kMaxDepth = 128;

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

// Collects the keys of every open object; stops at the first repeated key.
class DuplicateKeyCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool duplicate = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    objects_.emplace_back();
    return enter();
  }
  bool key(string_t& k) override {
    if (!objects_.back().insert(k).second) duplicate = true;
    return !duplicate;
  }
  bool end_object() override {
    objects_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    objects_.emplace_back();  // keeps the nesting even; arrays hold no keys
    return enter();
  }
  bool end_array() override {
    objects_.pop_back();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    duplicate = true;
    return false;
  }
  std::vector<std::set<std::string>> objects_;
  std::size_t depth_ = 0;
};

records::LoadResult<ModelSettings> load_settings_file() {
  auto loaded = records::load_model_settings(model_settings_path());
  if (!loaded.loaded()) return loaded;
  // The record reader catches a repeated field of its own; any repeated key makes the file suspect.
  auto text = read_file(model_settings_path());
  if (text && has_duplicate_keys(*text)) {
    loaded.state = records::LoadState::Unparsable;
    loaded.value = ModelSettings{};
    loaded.error = "a key occurs twice";
  }
  return loaded;
}

Result<void> update_locked(const std::function<bool(ModelSettings&)>& change) {
  auto loaded = load_settings_file();
  ModelSettings settings = loaded.value_or_default();
  if (!change(settings)) return {};
  const fs::path path = model_settings_path();
  if (loaded.failed()) {
    auto kept = keep_unusable_file(path, kTarget, "[ModelSettings]");
    if (!kept) return make_error(fmt::format("could not move {} aside: {}", path_text(path), kept.error()));
    if (!*kept) return make_error(fmt::format("{} could not be read and is not a regular file; it was left as it is", path_text(path)));
  }
  return write_file_atomic(path, records::write_model_settings(settings), kPrivateFileMode);
}

Result<void> update_if_changed(const std::function<bool(ModelSettings&)>& change) {
  std::lock_guard lock(settings_mutex());
  return update_locked(change);
}

// The folder commands answer as if the change were stored; a change that could not be written
// is only logged.
void change_settings(const std::function<bool(ModelSettings&)>& change) {
  if (auto written = update_if_changed(change); !written)
    log::warnf(kTarget, "[ModelSettings] settings not saved: {}", written.error());
}

}  // namespace

fs::path model_settings_path() { return platform::data_dir() / "config" / "local-model-settings.json"; }

std::string default_models_dir() {
  auto home = platform::home_dir();
  return home ? path_text(*home / "Models") : std::string("Models");
}

std::string path_text(const fs::path& path) { return platform::utf8_lossy(platform::path_text(path)); }

bool has_duplicate_keys(std::string_view json_text) {
  DuplicateKeyCheck check;
  nlohmann::json::sax_parse(json_text, &check, nlohmann::json::input_format_t::json, false);
  return check.duplicate;
}

ModelSettings load_model_settings() {
  std::lock_guard lock(settings_mutex());
  return load_settings_file().value_or_default();
}

Result<void> update_model_settings(const std::function<void(ModelSettings&)>& change) {
  return update_if_changed([&](ModelSettings& s) {
    change(s);
    return true;
  });
}

std::vector<std::string> get_models_dirs() {
  auto dirs = load_model_settings().models_dirs;
  if (dirs.empty()) dirs.push_back(default_models_dir());
  return dirs;
}

std::string get_download_dir() {
  auto dir = load_model_settings().download_dir;
  return dir ? *dir : default_models_dir();
}

void set_download_dir_value(std::string_view dir) {
  change_settings([&](ModelSettings& s) {
    s.download_dir = std::string(dir);
    return true;
  });
}

std::vector<std::string> add_models_dir_value(const std::string& dir) {
  std::vector<std::string> now;
  change_settings([&](ModelSettings& s) {
    bool listed = std::find(s.models_dirs.begin(), s.models_dirs.end(), dir) != s.models_dirs.end();
    if (!listed) s.models_dirs.push_back(dir);
    now = s.models_dirs;
    return !listed;
  });
  return now;
}

std::vector<std::string> remove_models_dir_value(std::string_view dir) {
  change_settings([&](ModelSettings& s) {
    std::erase_if(s.models_dirs, [&](const std::string& d) { return d == dir; });
    return true;  // written even when nothing was listed
  });
  return get_models_dirs();
}

}  // namespace vantreel::services::local_llm
