#include "services/tool_config/writer_common.hpp"
#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include <system_error>

#include "records/load_result.hpp"
#include "services/tool_config/codex_writer.hpp"
#include "services/tool_config/config_text.hpp"
#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string effective_model_id(const records::ModelInfo& m) { return m.model ? *m.model : m.name.value_or(""); }

std::string display_name(const records::ModelInfo& m) { return m.name ? *m.name : effective_model_id(m); }

std::string effective_base_url(const records::ModelInfo& m) {
  return without_trailing_slashes(m.base_url ? *m.base_url : std::string(kOpenAiBaseUrl));
}

bool is_local_url(std::string_view url) {
  return url.find("127.0.0.1") != std::string_view::npos || url.find("localhost") != std::string_view::npos;
}

std::string url_host(std::string_view url) {
  while (url.starts_with("http://")) url.remove_prefix(7);
  while (url.starts_with("https://")) url.remove_prefix(8);
  url = url.substr(0, url.find('/'));
  url = url.substr(0, url.find(':'));
  std::string out(url);
  for (char& c : out)
    if (c == '.') c = '_';
  return out;
}

Result<void> set_json_member(nlohmann::json& doc, KeyPath path, nlohmann::json value) {
  // Check the whole way first, so that a refusal leaves the document as it was.
  const nlohmann::json* at = &doc;
  std::size_t depth = 0;
  for (auto key : path) {
    if (++depth == path.size()) break;
    if (at == nullptr || at->is_null()) {
      at = nullptr;
      continue;
    }
    if (!at->is_object()) return make_error(fmt::format("the member before \"{}\" is not an object", key));
    auto it = at->find(key);
    at = it == at->end() ? nullptr : &*it;
  }
  if (at != nullptr && !at->is_null() && !at->is_object())
    return make_error(fmt::format("the member holding \"{}\" is not an object", *(path.end() - 1)));

  nlohmann::json* cur = &doc;
  depth = 0;
  for (auto key : path) {
    if (cur->is_null()) *cur = nlohmann::json::object();
    if (++depth == path.size()) {
      (*cur)[std::string(key)] = std::move(value);
      break;
    }
    cur = &(*cur)[std::string(key)];
  }
  return {};
}

const nlohmann::json* json_member(const nlohmann::json& doc, KeyPath path) {
  const nlohmann::json* at = &doc;
  for (auto key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::string> json_text(const nlohmann::json& doc, KeyPath path) {
  const nlohmann::json* v = json_member(doc, path);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Result<UserJson> load_user_json(const std::filesystem::path& path, JsonSyntax syntax) {
  auto loaded = load_tool_json_file(path, syntax);
  UserJson out;
  if (loaded.missing()) return out;
  if (!loaded.loaded())
    return make_error(fmt::format("{} could not be read as JSON ({}); it was left unchanged", platform::shown_path(path), loaded.error));
  out.doc = std::move(loaded.value);
  out.existed = true;
  return out;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

std::optional<std::filesystem::perms> secret_mode_if_new(const std::filesystem::path& path) {
  if (path_exists(path)) return std::nullopt;
  return kSecretFileMode;
}

Result<void> keep_first_backup(const std::filesystem::path& file, const std::filesystem::path& backup) {
  if (path_exists(backup) || !path_exists(file)) return {};
  auto bytes = read_file(file);
  if (!bytes) return make_error(fmt::format("could not read {} to back it up: {}", platform::shown_path(file), bytes.error()));
  ensure_parent_dir(backup);
  if (auto written = write_tool_file(backup, *bytes, kSecretFileMode); !written)
    return make_error(fmt::format("could not back up {}: {}", platform::shown_path(file), written.error()));
  return {};
}

}  // namespace vantreel::services::tool_config
