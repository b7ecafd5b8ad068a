#include "services/tool_config/grok_config.hpp"
#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include <system_error>

#include "records/load_result.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/toml_text.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

constexpr std::string_view kModelHeader = "[model.vantreel]";
constexpr std::string_view kModelsHeader = "[models]";

std::filesystem::path grok_relay_path() { return home_data_dir() / "grok.json"; }

// The text without our two tables, and whether either was there.
struct Cleaned {
  std::string text;
  bool removed = false;
};

Cleaned without_our_tables(std::string_view text) {
  std::vector<std::string> lines = split_lines(text);
  while (!lines.empty() && utf8::is_blank(lines.back())) lines.pop_back();
  Cleaned out;
  out.text = remove_toml_section(remove_toml_section(text, kModelHeader), kModelsHeader);
  out.removed = split_lines(out.text).size() != lines.size();
  return out;
}

}  // namespace

std::filesystem::path grok_config_path() { return home_path(".grok") / "config.toml"; }

ToolConfigResult apply_grok(const ModelInfo& m) {
  const std::string model_id = effective_model_id(m);
  if (model_id.empty()) return ToolConfigResult::failure("Model ID is empty.");
  std::string base_url = without_trailing_slashes(m.base_url.value_or(""));
  if (base_url.empty()) base_url = kXaiBaseUrl;
  const std::string key = m.api_key.value_or("");
  if (key.empty()) return ToolConfigResult::failure("API Key is empty, cannot apply Grok config.");
  const std::string name = display_name(m);

  const std::filesystem::path path = grok_config_path();
  records::FileText old = records::read_text_file(path);
  if (old.state == records::LoadState::Unreadable)
    return ToolConfigResult::failure(
        fmt::format("Grok config error: {} could not be read ({}); it was left unchanged", platform::shown_path(path), old.error));

  std::string text(utf8::trim_end(without_our_tables(old.text).text));
  text += fmt::format("\n\n{}\nmodel = {}\nbase_url = {}\nname = {}\nenv_key = {}\n\n{}\ndefault = {}\n", kModelHeader,
                      toml_string(model_id), toml_string(base_url), toml_string(name), toml_string(kGrokEnvKey),
                      kModelsHeader, toml_string(kProviderKey));
  text = keep_line_ends(old.text, text);
  ensure_parent_dir(path);
  if (auto written = write_tool_file(path, text); !written)
    return ToolConfigResult::failure(fmt::format("Grok config error: {}", written.error()));

  const nlohmann::json relay = {{"actualModel", model_id}, {"apiKey", key},   {"baseUrl", base_url},
                                {"envKey", kGrokEnvKey},   {"modelName", name}};
  // Without the relay file the launcher cannot hand Grok its key: that is no success.
  if (auto written = write_json_file(grok_relay_path(), relay, kSecretFileMode); !written)
    return ToolConfigResult::failure(fmt::format("Grok relay file error: {}", written.error()));

  return ToolConfigResult::ok(fmt::format(
      "Model \"{}\" applied to Grok. When running `grok` from a terminal directly, also set {}=<your_key> first; "
      "launching from Vantreel injects it automatically.",
      name, kGrokEnvKey));
}

ToolConfigResult restore_grok() {
  const std::filesystem::path path = grok_config_path();
  records::FileText old = records::read_text_file(path);
  if (old.state == records::LoadState::Unreadable)
    return ToolConfigResult::failure(
        fmt::format("Failed to clean Grok config: {} could not be read ({}); it was left unchanged", platform::shown_path(path),
                    old.error));
  Cleaned cleaned = without_our_tables(old.text);
  if (cleaned.removed) {
    std::string text(utf8::trim_end(cleaned.text));
    text += '\n';
    if (auto written = write_tool_file(path, keep_line_ends(old.text, text)); !written)
      return ToolConfigResult::failure(fmt::format("Failed to clean Grok config: {}", written.error()));
  }
  std::error_code ec;
  std::filesystem::remove(grok_relay_path(), ec);
  return ToolConfigResult::ok(
      "Grok restored to xAI official. Run `grok login` if you haven't authenticated with xAI.");
}

std::optional<ModelInfo> read_grok_model() {
  auto relay = read_json_file(grok_relay_path());
  if (!relay || !relay->is_object()) return std::nullopt;
  auto model = json_text(*relay, {"actualModel"});
  if (!model || model->empty()) return std::nullopt;
  auto non_empty = [&](std::string_view key) -> std::optional<std::string> {
    auto v = json_text(*relay, {key});
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  ModelInfo info;
  info.name = *model;
  info.model = *model;
  info.base_url = non_empty("baseUrl");
  info.api_key = non_empty("apiKey");
  info.protocol = "openai";
  return info;
}

}  // namespace vantreel::services::tool_config
