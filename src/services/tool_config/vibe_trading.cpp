#include "services/tool_config/vibe_trading.hpp"
#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include "records/load_result.hpp"
#include "services/tool_config/config_text.hpp"
#include "utils/fs.hpp"
#include "services/tool_config/json_file.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;
using records::ToolConfigResult;

namespace {

ToolConfigResult vibe_error(std::string_view reason) {
  return ToolConfigResult::failure(fmt::format("Vibe-Trading error: {}", reason));
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

fs::path vibe_trading_env_path() { return home_path(fs::path(".vibe-trading") / ".env"); }

ToolConfigResult apply_vibe_trading(const records::ModelInfo& model) {
  const fs::path path = vibe_trading_env_path();
  auto file = records::read_text_file(path);
  if (file.state == records::LoadState::Unreadable)
    return vibe_error(fmt::format("{} could not be read ({}); it was left unchanged", platform::shown_path(path), file.error));
  const std::string before = file.state == records::LoadState::Loaded ? std::move(file.text) : std::string();
  std::string text = before;

  const std::string id = model.model ? *model.model : model.name.value_or("");
  struct Setting {
    std::string_view key;
    std::string value;
    bool wanted;
  };
  const Setting settings[] = {
      {"LANGCHAIN_PROVIDER", "openai", true},
      {"LANGCHAIN_MODEL_NAME", id, !id.empty()},
      {"OPENAI_BASE_URL", model.base_url.value_or(""), model.base_url && !model.base_url->empty()},
      {"OPENAI_API_KEY", model.api_key.value_or(""), model.api_key && !model.api_key->empty()},
  };
  for (const auto& s : settings) {
    if (!s.wanted) continue;
    auto edited = set_env_key(text, s.key, s.value);
    if (!edited) return vibe_error(fmt::format("{}: {}", s.key, edited.error()));
    text = std::move(*edited);
  }

  text = keep_line_ends(before, text);
  ensure_parent_dir(path);
  if (auto written = write_tool_file(path, text, kSecretFileMode); !written) return vibe_error(written.error());
  return ToolConfigResult::ok(fmt::format("Model \"{}\" applied to Vibe-Trading.", id));
}

std::optional<records::ModelInfo> read_vibe_trading_model() {
  auto file = records::read_text_file(vibe_trading_env_path());
  if (file.state != records::LoadState::Loaded) return std::nullopt;
  std::string model = env_file_value(file.text, "LANGCHAIN_MODEL_NAME");
  if (model.empty()) return std::nullopt;
  records::ModelInfo info;
  info.name = model;
  info.model = model;
  if (auto base = env_file_value(file.text, "OPENAI_BASE_URL"); !base.empty()) info.base_url = base;
  if (auto key = env_file_value(file.text, "OPENAI_API_KEY"); !key.empty()) info.api_key = key;
  return info;
}

std::string env_file_value(std::string_view text, std::string_view key) {
  for (const auto& raw : split_lines(text)) {
    std::string_view line = trim_blanks(raw);
    if (line.starts_with('#')) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != key) continue;
    std::string_view value = trim_blanks(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
      const bool double_quoted = value.front() == '"';
      value = value.substr(1, value.size() - 2);
      if (!double_quoted) return std::string(value);
      std::string out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) ++i;
        out += value[i];
      }
      return out;
    }
    return std::string(value);
  }
  return {};
}

}  // namespace vantreel::services::tool_config
