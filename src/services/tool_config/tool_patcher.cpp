#include "services/tool_config/tool_patcher.hpp"
#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "records/load_result.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/mapped_json.hpp"
#include "services/tool_config/opencode_style.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/tool_file_ledger.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/environment.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/process.hpp"
#include "utils/platform/windows_apps.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tool_config {

namespace {

constexpr std::string_view kLogTarget = "vantreel_core::services::tool_patcher";
constexpr std::chrono::seconds kNpmTimeout{20};

// ---- Hermes ----

std::string hermes_base_url(std::string base_url) {
  base_url = without_trailing_slashes(std::move(base_url));
  if (base_url.empty() || base_url.ends_with("/v1")) return base_url;
  return base_url + "/v1";
}

std::string read_lines_text(const std::filesystem::path& path) {
  records::FileText file = records::read_text_file(path);
  return file.state == records::LoadState::Loaded ? file.text : std::string();
}

struct EnvEdit {
  std::string text;
  bool loses_key = false;  // a key value went (dropped, or blanked)
};

Result<EnvEdit> hermes_env(std::string_view old, const std::string& key, const std::string& base_url) {
  for (const auto& v : {key, base_url})
    if (auto refused = refuse_line_break(v); !refused) return make_error(refused.error());
  EnvEdit out;
  std::vector<std::string> lines;
  for (auto& line : split_lines(old)) {
    std::string_view t = utf8::trim(line);
    if (t.starts_with("OPENAI_API_KEY=") || t.starts_with("OPENAI_BASE_URL=") || t.starts_with("LLM_MODEL=")) {
      if (t.starts_with("OPENAI_API_KEY=") && t.size() > 15 && t.substr(15) != env_value(key)) out.loses_key = true;
      continue;
    }
    if (t.starts_with("ANTHROPIC_API_KEY=")) {
      if (t.size() > 18) out.loses_key = true;
      lines.emplace_back("ANTHROPIC_API_KEY=");
      continue;
    }
    lines.push_back(std::move(line));
  }
  lines.push_back("OPENAI_API_KEY=" + env_value(key));
  if (!base_url.empty()) lines.push_back("OPENAI_BASE_URL=" + env_value(base_url));
  out.text = join_lines(lines) + "\n";
  return out;
}

Result<std::string> hermes_yaml(std::string_view old, const std::string& model_id, const std::string& base_url) {
  for (const auto& v : {model_id, base_url})
    if (auto refused = refuse_line_break(v); !refused) return make_error(refused.error());
  std::vector<std::string> lines;
  bool in_model = false;
  for (auto& line : split_lines(old)) {
    std::string_view t = utf8::trim(line);
    if (t == "model:") {
      in_model = true;
      continue;
    }
    if (t.starts_with("model:")) {
      in_model = false;
      continue;
    }
    if (in_model && !line.empty() && (line.front() == ' ' || line.front() == '\t')) continue;
    in_model = false;
    if (t.starts_with("LLM_MODEL:") || t.starts_with("OPENAI_BASE_URL:")) continue;
    lines.push_back(std::move(line));
  }
  lines.emplace_back("model:");
  lines.push_back("  default: " + yaml_scalar(model_id));
  lines.emplace_back("  provider: openai-api");
  if (!base_url.empty()) lines.push_back("  base_url: " + yaml_scalar(base_url));
  return join_lines(lines) + "\n";
}

// .env without the lines patch_hermes_config wrote for `key` and `base_url`; nothing when no such
// line is there.
std::optional<std::string> hermes_env_without(std::string_view old, const std::string& key, const std::string& base_url) {
  const std::string ours[] = {key.empty() ? std::string() : "OPENAI_API_KEY=" + env_value(key),
                              base_url.empty() ? std::string() : "OPENAI_BASE_URL=" + env_value(base_url)};
  std::vector<std::string> lines;
  bool dropped = false;
  for (auto& line : split_lines(old)) {
    std::string_view t = utf8::trim(line);
    if (!t.empty() && (t == ours[0] || t == ours[1])) {
      dropped = true;
      continue;
    }
    lines.push_back(std::move(line));
  }
  if (!dropped) return std::nullopt;
  return lines.empty() ? std::string() : join_lines(lines) + "\n";
}

// The ANTHROPIC_API_KEY line that patch_hermes_config emptied, put back from the copy of .env
// kept before: the first line of `text` reading "ANTHROPIC_API_KEY=" takes the copy's own line.
std::string put_back_replaced_key(std::string_view text, std::string_view kept) {
  std::optional<std::string> theirs;
  for (auto& line : split_lines(kept))
    if (utf8::trim(line).starts_with("ANTHROPIC_API_KEY=") && utf8::trim(line) != "ANTHROPIC_API_KEY=") {
      theirs = line;
      break;
    }
  if (!theirs) return std::string(text);
  std::vector<std::string> lines = split_lines(text);
  for (auto& line : lines)
    if (utf8::trim(line) == "ANTHROPIC_API_KEY=") {
      line = *theirs;
      return join_lines(lines) + "\n";
    }
  return std::string(text);
}

Result<void> unpatch_hermes_env(const nlohmann::json& relay) {
  const std::string key = json_text(relay, {"apiKey"}).value_or("");
  const std::string base_url = hermes_base_url(json_text(relay, {"baseUrl"}).value_or(""));
  const std::filesystem::path env_path = hermes_home() / ".env";
  records::FileText file = records::read_text_file(env_path);
  if (file.state == records::LoadState::Missing) return {};
  if (file.state != records::LoadState::Loaded) return make_error(fmt::format("{}: {}", platform::shown_path(env_path), file.error));
  auto cleaned = hermes_env_without(file.text, key, base_url);
  const std::filesystem::path backup = home_data_dir() / "hermes-env.bak";
  records::FileText kept = records::read_text_file(backup);
  if (kept.state == records::LoadState::Loaded) {
    std::string text = put_back_replaced_key(cleaned ? *cleaned : file.text, kept.text);
    if (text != file.text) cleaned = std::move(text);
  }
  if (!cleaned) return {};
  if (auto written = write_tool_file(env_path, keep_line_ends(file.text, *cleaned)); !written)
    return make_error(written.error());
  if (kept.state == records::LoadState::Loaded) {
    std::error_code ec;
    std::filesystem::remove(backup, ec);  // its line is back; the next apply keeps a fresh copy
  }
  log::infof(kLogTarget, "[Patcher] Hermes .env: removed the lines written for {}", platform::shown_path(env_path));
  return {};
}

// ---- OpenCode's launcher block ----

std::string opencode_block() {
  return fmt::format(R"JS(
{marker}
;(function () {{
  try {{
    const home = os.homedir()
    const relayPath = path.join(home, ".vantreel", "opencode.json")
    if (!fs.existsSync(relayPath)) return
    const relay = JSON.parse(fs.readFileSync(relayPath, "utf8")) || {{}}
    if (relay.apiKey) process.env.OPENAI_API_KEY = relay.apiKey
    if (relay.baseUrl) process.env.OPENAI_BASE_URL = relay.baseUrl
    const configDir = path.join(home, ".config", "opencode")
    fs.mkdirSync(configDir, {{ recursive: true }})
    const configPath = path.join(configDir, "opencode.json")
    let config = {{ $schema: "{schema}", provider: {{}} }}
    if (fs.existsSync(configPath)) {{
      const text = fs.readFileSync(configPath, "utf8")
      let parsed
      try {{
        parsed = JSON.parse(text)
      }} catch (e) {{
        parsed = undefined
      }}
      if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {{
        // Never replace a file we cannot read as an object: it is the user's.
        console.warn("[Vantreel] OpenCode inject skipped: " + configPath + " is not a JSON object")
        return
      }}
      config = parsed
    }}
    if (!config.provider || typeof config.provider !== "object" || Array.isArray(config.provider)) config.provider = {{}}
    const modelId = relay.modelId || ""
    const provider = {{
      npm: "@ai-sdk/openai-compatible",
      name: relay.providerName || "Vantreel",
      options: {{ baseURL: relay.baseUrl || "", apiKey: relay.apiKey || "" }},
      models: {{}},
    }}
    if (modelId) {{
      provider.models[modelId] = {{ name: relay.modelName || modelId }}
      config.model = "vantreel/" + modelId
      config.small_model = "vantreel/" + modelId
    }}
    config.provider.vantreel = provider
    const tmp = configPath + ".vantreel-tmp-" + process.pid
    fs.writeFileSync(tmp, JSON.stringify(config, null, 2), {{ encoding: "utf8", mode: 0o600 }})
    fs.renameSync(tmp, configPath)
    if (modelId) {{
      process.env.OPENCODE_CONFIG_CONTENT = JSON.stringify({{ model: "vantreel/" + modelId, small_model: "vantreel/" + modelId }})
    }}
    console.log("[Vantreel] OpenCode configured: model=" + (modelId ? "vantreel/" + modelId : "default"))
  }} catch (e) {{
    console.warn("[Vantreel] OpenCode inject error:", e && e.message)
  }}
}})();
)JS",
                     fmt::arg("marker", kOpenCodePatchMarker), fmt::arg("schema", kOpenCodeSchemaUrl));
}

Result<EntryPatchOutcome> refuse(std::string message) {
  log::warn(kLogTarget, "[Patcher] " + message);
  return make_error(std::move(message));
}

}  // namespace

std::filesystem::path hermes_home() {
  if (auto env = platform::env_value_any_case("HERMES_HOME")) {
    std::string_view trimmed = utf8::trim(*env);
    if (!trimmed.empty()) return platform::path_from_text(trimmed);
  }
  if (auto local = platform::local_app_data()) return *local / "hermes";
  return home_path(".hermes");
}

EntryPatch opencode_entry_patch() {
  return EntryPatch{{"const envPath = process.env.OPENCODE_BIN_PATH", "function run(target) {"},
                    std::string(kOpenCodePatchMarker), opencode_block()};
}

void patch_tool(std::string_view tool_id) {
  if (tool_id == "hermes") {
    patch_hermes_config();
    return;
  }
  log::debug(kLogTarget, fmt::format("[Patcher] No patch needed for tool: {}", tool_id));
}

void patch_hermes_config() {
  if (!platform::home_dir()) {
    log::warn(kLogTarget, "[Patcher] Cannot determine home dir for Hermes");
    return;
  }
  const std::filesystem::path relay_path = home_data_dir() / "hermes.json";
  auto loaded = load_json_file(relay_path);
  if (loaded.missing()) {
    log::infof(kLogTarget, "[Patcher] Hermes config not found at {}, skipping", platform::shown_path(relay_path));
    return;
  }
  if (loaded.state == records::LoadState::Unreadable) {
    log::warnf(kLogTarget, "[Patcher] Failed to read hermes.json: {}", loaded.error);
    return;
  }
  if (loaded.state == records::LoadState::Unparsable) {
    log::warnf(kLogTarget, "[Patcher] Invalid hermes.json: {}", loaded.error);
    return;
  }
  const std::string key = json_text(loaded.value, {"apiKey"}).value_or("");
  const std::string model_id = json_text(loaded.value, {"modelId"}).value_or("");
  if (key.empty() || model_id.empty()) {
    log::info(kLogTarget, "[Patcher] Hermes config incomplete (missing apiKey/modelId), skipping");
    return;
  }
  const std::string base_url = hermes_base_url(json_text(loaded.value, {"baseUrl"}).value_or(""));
  const std::filesystem::path home = hermes_home();
  ensure_parent_dir(home / ".env");

  const std::filesystem::path env_path = home / ".env";
  const std::string env_before = read_lines_text(env_path);
  auto env = hermes_env(env_before, key, base_url);
  if (!env) {
    log::warnf(kLogTarget, "[Patcher] Failed to write Hermes .env: {}", env.error());
    return;
  }
  if (env->loses_key) {
    if (auto kept = keep_first_backup(env_path, home_data_dir() / "hermes-env.bak"); !kept) {
      log::warnf(kLogTarget, "[Patcher] Failed to write Hermes .env: {}", kept.error());
      return;
    }
  }
  if (auto written = write_tool_file(env_path, keep_line_ends(env_before, env->text), secret_mode_if_new(env_path));
      !written) {
    log::warnf(kLogTarget, "[Patcher] Failed to write Hermes .env: {}", written.error());
    return;
  }

  const std::filesystem::path yaml_path = home / "config.yaml";
  const std::string yaml_before = read_lines_text(yaml_path);
  auto yaml = hermes_yaml(yaml_before, model_id, base_url);
  if (!yaml) {
    log::warnf(kLogTarget, "[Patcher] Failed to write Hermes config.yaml: {}", yaml.error());
    return;
  }
  if (auto written = write_tool_file(yaml_path, keep_line_ends(yaml_before, *yaml)); !written) {
    log::warnf(kLogTarget, "[Patcher] Failed to write Hermes config.yaml: {}", written.error());
    return;
  }
  log::infof(kLogTarget, "[Patcher] Hermes config written: model.default={}, base_url={}", model_id, base_url);
}

records::ToolConfigResult restore_hermes(std::string_view tool_id, const std::filesystem::path& config_path) {
  // The relay file says what went into .env; the generic restore deletes it, so .env comes first.
  auto relay = load_json_file(home_data_dir() / "hermes.json");
  if (relay.loaded()) {
    if (auto cleaned = unpatch_hermes_env(relay.value); !cleaned)
      return records::ToolConfigResult::failure(
          fmt::format("Failed to restore Hermes .env: {}; nothing was deleted", cleaned.error()));
  }
  return restore_generic(tool_id, config_path);
}

std::optional<std::filesystem::path> npm_global_root(std::string_view package) {
  platform::SpawnOptions options;
  options.program = "npm";
  options.args = {"root", "-g"};
  platform::RunLimits limits;
  limits.timeout = kNpmTimeout;
  if (auto out = platform::run_process(options, limits); out && out->status.success() && !out->timed_out) {
    std::string root(utf8::trim(utf8::to_valid(out->stdout_data)));
    if (!root.empty()) {
      std::filesystem::path candidate = platform::path_from_text(root) / package;
      if (path_exists(candidate)) return candidate;
    }
  }
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  std::vector<std::filesystem::path> candidates;
  if (auto appdata = platform::env_value_any_case("APPDATA"); appdata && !appdata->empty())
    candidates.push_back(platform::path_from_text(*appdata) / "npm" / "node_modules" / package);
  candidates.push_back(*home / ".npm-global" / "lib" / "node_modules" / package);
  candidates.push_back(std::filesystem::path("/usr/local/lib/node_modules") / package);
  candidates.push_back(std::filesystem::path("/usr/lib/node_modules") / package);
  for (auto& c : candidates)
    if (path_exists(c)) return c;
  return std::nullopt;
}

void patch_opencode() {
  auto root = npm_global_root("opencode-ai");
  if (!root) {
    log::info(kLogTarget, "[Patcher] OpenCode not found, skipping");
    return;
  }
  // A failure is logged by patch_entry_file; the apply that called us stands on its own.
  UnrecordedWrites not_recorded;
  auto patched = patch_entry_file(*root / "bin" / "opencode", opencode_entry_patch());
  if (!patched) return;
}

Result<EntryPatchOutcome> patch_entry_file(const std::filesystem::path& entry, const EntryPatch& patch) {
  if (!path_exists(entry)) return refuse(fmt::format("Entry file not found: {}", platform::shown_path(entry)));
  records::FileText current = records::read_text_file(entry);
  if (current.state != records::LoadState::Loaded)
    return refuse(fmt::format("Failed to read {}: {}", platform::shown_path(entry), current.error));

  const std::filesystem::path backup = platform::with_suffix(entry, kEntryBackupSuffix);
  const bool patched_already = current.text.find(patch.marker) != std::string::npos;
  std::string base;
  if (patched_already) {
    if (!path_exists(backup)) return refuse("Already patched but no backup found");
    records::FileText original = records::read_text_file(backup);
    if (original.state != records::LoadState::Loaded)
      return refuse(fmt::format("Failed to read backup: {}", original.error));
    if (original.text.find(patch.marker) != std::string::npos)
      return refuse(fmt::format("Backup {} is itself patched; not patching again", platform::shown_path(backup)));
    base = std::move(original.text);
  } else {
    base = current.text;
  }

  std::size_t at = std::string::npos;
  for (const auto& anchor : patch.anchors) {
    at = base.find(anchor);
    if (at != std::string::npos) break;
  }
  // Refused before anything is written: an unknown launcher keeps its bytes and gets no backup.
  if (at == std::string::npos) return refuse(fmt::format("No injection point found in {}", platform::shown_path(entry)));

  std::string text = base.substr(0, at) + patch.block + base.substr(at);
  if (patched_already && text == current.text) return EntryPatchOutcome::AlreadyCurrent;
  if (!patched_already) {
    if (auto kept = write_tool_file(backup, base); !kept)
      return refuse(fmt::format("Failed to create backup: {}", kept.error()));
  }
  if (auto written = write_tool_file(entry, text); !written)
    return refuse(fmt::format("Failed to write patched file: {}", written.error()));
  log::infof(kLogTarget, "[Patcher] Successfully patched: {}", platform::shown_path(entry));
  return EntryPatchOutcome::Patched;
}

}  // namespace vantreel::services::tool_config
