#include "services/tool_config/tool_routes.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "services/secret_envelope.hpp"
#include "services/tool_config/aider_writer.hpp"
#include "services/tool_config/claude_desktop.hpp"
#include "services/tool_config/codex_restore.hpp"
#include "services/tool_config/codex_writer.hpp"
#include "services/tool_config/grok_config.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/writer_common.hpp"
#include "services/tool_config/mapped_json.hpp"
#include "services/tool_config/mimocode_config.hpp"
#include "services/tool_config/openclaw_writer.hpp"
#include "services/tool_config/opencode_config.hpp"
#include "services/tool_config/pi_config.hpp"
#include "services/tool_config/qwencode_writer.hpp"
#include "services/tool_config/relay_file_tools.hpp"
#include "services/tool_config/codex_canonical.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/tool_file_ledger.hpp"
#include "services/tool_config/tool_file_set.hpp"
#include "services/tool_config/tool_files.hpp"
#include "services/tool_config/toml_text.hpp"
#include "services/tool_config/tool_patcher.hpp"
#include "services/tool_config/vibe_trading.hpp"
#include "services/tool_config/workbuddy_writer.hpp"
#include "services/tool_config/zcode_config.hpp"
#include "services/tools/lookups.hpp"
#include "utils/log.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;
using records::ModelInfo;
using records::ToolConfigResult;

namespace {

constexpr std::string_view kTarget = kWriterLogTarget;

using Writer = std::function<ToolConfigResult(std::string_view tool_id, const ModelInfo& model)>;
using Restorer = std::function<ToolConfigResult(std::string_view tool_id, const fs::path& config)>;

// The launcher patch that follows a relay-file write ("hermes", "opencode", "openclaw").
void patch_tool_step(std::string_view tool_id) { patch_tool(tool_id); }

const std::map<std::string, Writer, std::less<>>& writers() {
  static const std::map<std::string, Writer, std::less<>> table = {
      {"pi", [](std::string_view, const ModelInfo& m) { return apply_pi(m); }},
      {"codex", [](std::string_view id, const ModelInfo& m) { return apply_codex(id, m); }},
      {"codexdesktop", [](std::string_view id, const ModelInfo& m) { return apply_codex(id, m); }},
      {"vibe-trading", [](std::string_view, const ModelInfo& m) { return apply_vibe_trading(m); }},
      {"claudedesktop", [](std::string_view, const ModelInfo& m) { return apply_claude_desktop(m); }},
      {"grok", [](std::string_view, const ModelInfo& m) { return apply_grok(m); }},
      {"zcode", [](std::string_view, const ModelInfo& m) { return apply_zcode(m); }},
      {"aider", [](std::string_view, const ModelInfo& m) { return apply_aider(m); }},
      {"openclaw", [](std::string_view, const ModelInfo& m) { return apply_openclaw(m); }},
      {"opencode", [](std::string_view, const ModelInfo& m) { return apply_opencode(m); }},
      {"opencodedesktop", [](std::string_view, const ModelInfo& m) { return apply_opencode(m); }},
      {"mimocode", [](std::string_view, const ModelInfo& m) { return apply_mimocode(m); }},
      {"qwencode", [](std::string_view, const ModelInfo& m) { return apply_qwencode(m); }},
      {"workbuddy", [](std::string_view, const ModelInfo& m) { return apply_workbuddy(m); }},
  };
  return table;
}

const std::map<std::string, Restorer, std::less<>>& restorers() {
  static const std::map<std::string, Restorer, std::less<>> table = {
      {"codex", [](std::string_view id, const fs::path& config) { return restore_codex(id, config); }},
      {"codexdesktop", [](std::string_view id, const fs::path& config) { return restore_codex(id, config); }},
      {"claudedesktop", [](std::string_view, const fs::path&) { return restore_claude_desktop(); }},
      {"pi", [](std::string_view, const fs::path&) { return restore_pi(); }},
      {"grok", [](std::string_view, const fs::path&) { return restore_grok(); }},
      {"opencode", [](std::string_view, const fs::path&) { return restore_opencode(); }},
      {"opencodedesktop", [](std::string_view, const fs::path&) { return restore_opencode(); }},
      {"zcode", [](std::string_view, const fs::path&) { return restore_zcode(); }},
      {"mimocode", [](std::string_view, const fs::path&) { return restore_mimocode(); }},
      {"hermes", [](std::string_view id, const fs::path& config) { return restore_hermes(id, config); }},
  };
  return table;
}

ToolConfigResult apply_custom_or_mapped(std::string_view tool_id, const ModelInfo& model) {
  auto found = tools::find_tool_config_path(tool_id);
  if (found && found->first.config_mapping.custom) {
    auto result = apply_via_relay_file(tool_id, model);
    if (result.success) patch_tool_step(tool_id);
    return result;
  }
  return apply_mapped_json(tool_id, model);
}

}  // namespace

// One turn per group of ids that share files. The map's own lock is held only for the lookup.
std::unique_lock<std::mutex> take_turn(std::string_view tool_id) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> turns;
  std::string group(tool_id);
  if (group == "codexdesktop") group = "codex";
  if (group == "opencodedesktop") group = "opencode";
  std::mutex* turn = nullptr;
  {
    std::lock_guard lock(map_mutex);
    auto& slot = turns[group];
    if (!slot) slot = std::make_unique<std::mutex>();
    turn = slot.get();
  }
  return std::unique_lock<std::mutex>(*turn);
}

namespace {

ToolConfigResult refuse_tool_id(std::string_view tool_id) {
  return ToolConfigResult::failure(
      "Invalid tool id: " +
      nlohmann::json(std::string(tool_id)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

bool is_plain_tool_id(std::string_view tool_id) {
  if (tool_id.empty() || tool_id == "." || tool_id == "..") return false;
  for (char c : tool_id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                 c == '-';
    if (!plain) return false;
  }
  return true;
}

ModelInfo adjust_model_info(std::string_view tool_id, ModelInfo model) {
  if (tool_id != "claudecode" || model.protocol != "anthropic") return model;
  if (model.base_url) {
    std::string& url = *model.base_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.ends_with("/v1")) url.resize(url.size() - 3);
  }
  if (ModelInfo::on(model.one_m_context) && model.model && !model.model->empty() && !model.model->ends_with("[1m]"))
    *model.model += "[1m]";
  return model;
}

ToolConfigResult apply_model_to_tool(std::string_view tool_id, ModelInfo model) {
  if (!is_plain_tool_id(tool_id)) return refuse_tool_id(tool_id);
  if (model.api_key) {
    std::string plain = decrypt_api_key(*model.api_key);
    if (!plain.empty()) model.api_key = std::move(plain);
  }
  log::infof(kTarget, "[ToolConfigManager] Applying model to {}", tool_id);
  model = adjust_model_info(tool_id, std::move(model));

  auto turn = take_turn(tool_id);
  ToolWriteSession session(tool_id);  // without a commit, every file written goes back as it was
  const auto& table = writers();
  auto it = table.find(tool_id);
  ToolConfigResult result = it != table.end() ? it->second(tool_id, model) : apply_custom_or_mapped(tool_id, model);
  if (!result.success) return result;
  if (auto committed = session.commit(); !committed)
    return ToolConfigResult::failure(fmt::format("Failed to apply the model to {}: {}", tool_label(tool_id), committed.error()));
  return result;
}

std::string tool_label(std::string_view tool_id) {
  if (tool_id == "codex" || tool_id == "codexdesktop") return std::string(codex_tool_label(tool_id));
  if (auto found = tools::find_tool_config_path(tool_id); found && !found->first.paths_config.name.empty())
    return found->first.paths_config.name;
  return std::string(tool_id);
}

std::string nothing_changed_message(std::string_view label) {
  return fmt::format("Nothing of Vantreel's is in {}'s settings; nothing was changed.", label);
}

namespace {

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool file_holds(const fs::path& path, std::initializer_list<std::string_view> words) {
  auto text = read_tool_file(path);
  if (!text || !*text) return false;
  for (auto word : words)
    if ((*text)->find(word) != std::string::npos) return true;
  return false;
}

bool restorer_takes_out_only_ours(std::string_view group) {
  for (std::string_view id : {"grok", "opencode", "zcode", "mimocode", "pi", "claudedesktop"})
    if (group == id) return true;
  return false;
}

}  // namespace

bool shows_our_mark(std::string_view tool_id, const fs::path& config_path) {
  const std::string group = tool_file_group(tool_id);
  for (const auto& relay : group_relay_files(group))
    if (file_exists(relay)) return true;
  constexpr std::string_view kProxyMark = "127.0.0.1:53682";
  if (group == "codex") {
    if (file_exists(home_data_dir() / "codex-auth.bak.json")) return true;
    for (const auto& config : {config_path, home_path(".codex") / "config.toml"}) {
      auto text = read_tool_file(config);
      if (!text || !*text) continue;
      if ((*text)->find(kProxyMark) != std::string::npos) return true;
      // Our provider block in relay mode: Codex sent to a base_url of the table we name.
      if (toml_top_level_value(**text, "model_provider") == kCodexProviderId &&
          !read_toml_section_value(**text, kCodexProviderSection, "base_url").empty())
        return true;
    }
    return false;
  }
  const fs::path data = home_data_dir().lexically_normal();
  std::vector<fs::path> files = group_known_files(group);
  if (!config_path.empty()) files.push_back(config_path);
  for (const auto& file : files) {
    if (file.lexically_normal().parent_path() == data) continue;  // our copies, not the tool's settings
    if (file_holds(file, {kProxyMark})) return true;
    if (restorer_takes_out_only_ours(group) && file_holds(file, {"\"vantreel\"", "\"vantreel/", "[model.vantreel]"}))
      return true;
  }
  return false;
}

std::string restored_message(std::string_view label, bool exact) {
  return exact ? fmt::format("{} restored to your previous configuration.", label)
               : fmt::format("Vantreel's settings removed from {}; your other settings were kept.", label);
}

ToolConfigResult restore_tool_to_official(std::string_view tool_id) {
  if (!is_plain_tool_id(tool_id)) return refuse_tool_id(tool_id);
  auto found = tools::find_tool_config_path(tool_id);
  if (!found) return ToolConfigResult::failure(fmt::format("Unknown tool: {}", tool_id));

  auto turn = take_turn(tool_id);
  if (auto undone = restore_from_ledger(tool_id)) {
    const std::string label = tool_label(tool_id);
    if (!*undone) return ToolConfigResult::failure(fmt::format("Failed to restore {}: {}", label, undone->error()));
    log::infof(kTarget, "[ToolConfigManager] Restored {} ({})", tool_id,
               (*undone)->exact ? "files as they were" : "our settings taken out");
    return ToolConfigResult::ok(restored_message(label, (*undone)->exact));
  }
  // Nothing kept: never applied, restored already, or applied by an older build, which kept no copy.
  if (!shows_our_mark(tool_id, found->second)) {
    log::infof(kTarget, "[ToolConfigManager] Nothing of ours in {}; nothing to restore", tool_id);
    return ToolConfigResult::ok(nothing_changed_message(tool_label(tool_id)));
  }
  const auto& table = restorers();
  if (auto it = table.find(tool_id); it != table.end()) return it->second(tool_id, found->second);
  return restore_generic(tool_id, found->second);
}

}  // namespace vantreel::services::tool_config
