#include "services/tool_config/aider_writer.hpp"
#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include "records/load_result.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

constexpr std::string_view kOpenAiKey = "openai-api-key";
constexpr std::string_view kOpenAiBase = "openai-api-base";
constexpr std::string_view kAnthropicKey = "anthropic-api-key";

// True when the edit takes away a key value the text holds (dropped, or replaced by another).
bool loses_key(std::string_view before, std::string_view after, std::string_view key) {
  const std::string old_value = read_yaml_key(before, key);
  return !old_value.empty() && read_yaml_key(after, key) != old_value;
}

Result<std::string> edit(std::string text, const ModelInfo& m, std::string_view model_id, bool anthropic) {
  auto set = [&](std::string_view key, std::string_view value) -> Result<void> {
    auto next = set_yaml_key(text, key, value);
    if (!next) return make_error(fmt::format("{}: {}", key, next.error()));
    text = std::move(*next);
    return {};
  };
  if (!model_id.empty())
    if (auto r = set("model", model_id); !r) return make_error(r.error());
  if (anthropic) {
    if (m.api_key)
      if (auto r = set(kAnthropicKey, *m.api_key); !r) return make_error(r.error());
    text = remove_key_lines(remove_key_lines(text, kOpenAiKey), kOpenAiBase);
  } else {
    if (m.api_key)
      if (auto r = set(kOpenAiKey, *m.api_key); !r) return make_error(r.error());
    if (m.base_url)
      if (auto r = set(kOpenAiBase, *m.base_url); !r) return make_error(r.error());
    text = remove_key_lines(text, kAnthropicKey);
  }
  return text;
}

}  // namespace

std::filesystem::path aider_config_path() { return home_path(".aider.conf.yml"); }

ToolConfigResult apply_aider(const ModelInfo& m) {
  const std::string model_id = effective_model_id(m);
  const std::string protocol = m.protocol.value_or("openai");
  const bool anthropic = protocol == "anthropic";
  const std::filesystem::path path = aider_config_path();

  records::FileText old = records::read_text_file(path);
  if (old.state == records::LoadState::Unreadable)
    return ToolConfigResult::failure(
        fmt::format("Aider error: {} could not be read ({}); it was left unchanged", platform::shown_path(path), old.error));
  auto text = edit(old.text, m, model_id, anthropic);
  if (!text) return ToolConfigResult::failure(fmt::format("Aider error: {}", text.error()));
  *text = keep_line_ends(old.text, *text);

  if (loses_key(old.text, *text, kOpenAiKey) || loses_key(old.text, *text, kAnthropicKey))
    if (auto kept = keep_first_backup(path, home_data_dir() / "aider-conf.bak.yml"); !kept)
      return ToolConfigResult::failure(fmt::format("Aider error: {}", kept.error()));

  ensure_parent_dir(path);
  if (auto written = write_tool_file(path, *text, secret_mode_if_new(path)); !written)
    return ToolConfigResult::failure(fmt::format("Aider error: {}", written.error()));
  return ToolConfigResult::ok(fmt::format("Model \"{}\" applied to Aider ({}).", model_id, protocol));
}

std::optional<ModelInfo> read_aider_model() {
  if (!platform::home_dir()) return std::nullopt;
  records::FileText file = records::read_text_file(aider_config_path());
  if (file.state != records::LoadState::Loaded) return std::nullopt;
  const std::string model = read_yaml_key(file.text, "model");
  if (model.empty()) return std::nullopt;
  auto non_empty = [](std::string v) { return v.empty() ? std::nullopt : std::optional<std::string>(std::move(v)); };
  ModelInfo info;
  info.name = model;
  info.model = model;
  info.api_key = non_empty(read_yaml_key(file.text, kOpenAiKey));
  if (!info.api_key) info.api_key = non_empty(read_yaml_key(file.text, kAnthropicKey));
  info.base_url = non_empty(read_yaml_key(file.text, kOpenAiBase));
  return info;
}

}  // namespace vantreel::services::tool_config
