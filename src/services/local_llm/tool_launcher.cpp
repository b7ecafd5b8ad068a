#include "services/local_llm/tool_launcher.hpp"

#include "records/file_name.hpp"
#include "services/tool_config/mimocode_config.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tools/catalogue.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/environment.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/machine.hpp"
#include "utils/platform/path_lookup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace vantreel::services::local_llm {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "vantreel_core::services::process_manager";

bool has_control_characters(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A word that means the same, unquoted, to sh, to cmd and to a program splitting its command line.
bool is_plain_word(std::string_view text) {
  bool safe = !text.empty();
  for (char c : text)
    safe = safe && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("._-/:@+,=").find(c) != std::string_view::npos);
  return safe;
}

std::mutex& reader_mutex() {
  static std::mutex m;
  return m;
}
MimocodeModelReader& reader_slot() {
  static MimocodeModelReader r;
  return r;
}
}  // namespace

ProcessManager& process_manager() {
  static ProcessManager pm;
  return pm;
}

bool recently_launched(const LaunchTimes& times, std::string_view tool_id, SteadyTime now) {
  auto it = times.find(tool_id);
  if (it == times.end()) return false;
  auto elapsed = now > it->second ? now - it->second : SteadyTime::duration::zero();
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kRelaunchGap;
}

void record_launch_time(LaunchTimes& times, std::string_view tool_id, SteadyTime now) {
  times.insert_or_assign(std::string(tool_id), now);
}

std::optional<fs::path> tool_relay_path(std::string_view tool_id) {
  auto home = platform::home_dir();
  if (!home || !records::validate_file_name_component(tool_id, "tool id")) return std::nullopt;
  return *home / ".vantreel" / (std::string(tool_id) + ".json");
}

RelayValues read_relay_values(const fs::path& path) {
  RelayValues values;
  auto j = tool_config::read_json_file(path);
  if (!j || !j->is_object()) return values;
  auto take = [&](const char* key, std::optional<std::string>& slot) {
    if (auto it = j->find(key); it != j->end() && it->is_string()) slot = it->get<std::string>();
  };
  take("apiKey", values.api_key);
  take("baseUrl", values.base_url);
  take("modelId", values.model_id);
  take("envKey", values.env_key);
  return values;
}

bool is_allowed_env_key(std::string_view name) {
  if (name.empty() || name == "PATH" || name == "HOME" || name.rfind("LD_", 0) == 0) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::string shell_quote(std::string_view text) {
  if (is_plain_word(text)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

Result<std::string> cmd_quote(std::string_view text) {
  if (is_plain_word(text)) return std::string(text);
  // cmd expands %...% (and !...! when delayed expansion is on) inside double quotes too, and a
  // double quote would end the quoted part: no quoting keeps such a text as data.
  if (text.find_first_of("\"%!") != std::string_view::npos || has_control_characters(text))
    return make_error("Spawn error: the model id holds a character that cannot be passed through cmd");
  // Within double quotes cmd takes & | < > ^ ( ) and blanks literally. The tool splits its own
  // command line, where backslashes before the closing quote would escape it: they are doubled.
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
  return "\"" + std::string(text) + std::string(trailing, '\\') + "\"";
}

#ifdef _WIN32

platform::SpawnOptions terminal_command(std::string_view command_line, const std::optional<std::string>& shell) {
  platform::SpawnOptions o;
  o.program = shell.value_or("cmd");
  o.args = {"/C", std::string(command_line)};
  o.new_console = true;
  return o;
}

std::optional<std::string> resolve_shell() {
  auto exists = [](const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
  };
  if (auto comspec = platform::env_value_any_case("COMSPEC"); comspec && exists(platform::path_from_text(*comspec)))
    return comspec;
  if (auto root = platform::env_value_any_case("SystemRoot"); root && !root->empty()) {
    auto cmd = platform::path_from_text(*root) / "System32" / "cmd.exe";
    if (exists(cmd)) return platform::path_text(cmd);
  }
  return "cmd";
}

#else

platform::SpawnOptions terminal_command(std::string_view command_line, const std::optional<std::string>& terminal) {
  platform::SpawnOptions o;
  if (terminal) {
    o.program = *terminal;
    o.args = {"-e", "sh", "-c", std::string(command_line)};
  } else {
    o.program = "sh";
    o.args = {"-c", std::string(command_line)};
  }
  return o;
}

std::optional<std::string> resolve_shell() { return platform::find_in_path("x-terminal-emulator"); }

#endif

Result<std::string> quote_model_argument(std::string_view text) {
#ifdef _WIN32
  return cmd_quote(text);
#else
  return shell_quote(text);
#endif
}

Result<ToolLaunch> plan_tool_launch(std::string_view tool_id, std::string_view command_line, const RelayValues& given,
                                    const std::optional<std::string>& mimocode_model) {
  RelayValues relay = given;
  if (tool_id == "codex") relay.api_key.reset(), relay.base_url.reset(), relay.env_key.reset();
  if (tool_id == "mimocode") relay.model_id = mimocode_model;
  for (auto [key, value] : {std::pair{"apiKey", &relay.api_key}, std::pair{"baseUrl", &relay.base_url},
                            std::pair{"modelId", &relay.model_id}, std::pair{"envKey", &relay.env_key}})
    if (*value && has_control_characters(**value))
      return make_error(fmt::format("Spawn error: the relay file's \"{}\" holds control characters", key));

  ToolLaunch launch;
  launch.command_line = std::string(command_line);
  if ((tool_id == "opencode" || tool_id == "mimocode") && relay.model_id) {
    auto model = quote_model_argument("vantreel/" + *relay.model_id);
    if (!model) return make_error(model.error());
    launch.command_line += " --model " + *model;
  }
  if (relay.api_key) {
    launch.env.emplace_back("OPENAI_API_KEY", *relay.api_key);
    if (relay.env_key) {
      if (is_allowed_env_key(*relay.env_key))
        launch.env.emplace_back(*relay.env_key, *relay.api_key);
      else
        log::warnf(kTarget, "[ProcessManager] envKey of {} is not a variable we set; ignored", tool_id);
    }
  }
  if (relay.base_url) launch.env.emplace_back("OPENAI_BASE_URL", *relay.base_url);
  return launch;
}

void set_mimocode_model_reader(MimocodeModelReader reader) {
  std::lock_guard lock(reader_mutex());
  reader_slot() = std::move(reader);
}

std::optional<std::string> current_mimocode_model() {
  MimocodeModelReader reader;
  {
    std::lock_guard lock(reader_mutex());
    reader = reader_slot();
  }
  return reader ? reader() : tool_config::mimocode_applied_model();
}

Result<void> spawn_tool_with_env(std::string_view tool_id, std::string_view command_line) {
  auto home = platform::home_dir();
  if (!home) return make_error("Spawn error: no home directory");
  RelayValues relay;
  if (auto path = tool_relay_path(tool_id)) relay = read_relay_values(*path);
  std::optional<std::string> mimo;
  if (tool_id == "mimocode") mimo = current_mimocode_model();
  auto launch = plan_tool_launch(tool_id, command_line, relay, mimo);
  if (!launch) return make_error(launch.error());

  auto terminal = resolve_shell();
#ifndef _WIN32
  if (!terminal) return make_error(fmt::format(fmt::runtime(kNoTerminal), launch->command_line));
#endif
  auto options = terminal_command(launch->command_line, terminal);
  options.cwd = *home;
  options.env = std::move(launch->env);
  options.stdin_mode = platform::Stdio::Null;
  options.stdout_mode = platform::Stdio::Inherit;
  options.stderr_mode = platform::Stdio::Inherit;
  auto pid = platform::spawn_detached(std::move(options));
  if (!pid) return make_error(fmt::format("Spawn error: {}", pid.error()));
  log::infof(kTarget, "[ProcessManager] Tool {} started with PID: {}", tool_id, *pid);
  return {};
}

std::string command_word(std::string_view line) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto b = line.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  line.remove_prefix(b);
  if (line.front() == '"') {
    auto close = line.find('"', 1);
    if (close != std::string_view::npos) return std::string(line.substr(1, close - 1));
  }
  return std::string(line.substr(0, line.find_first_of(blanks)));
}

Result<void> spawn_tool_on_path(std::string_view tool_id, std::string_view command_line) {
  std::string word = command_word(command_line);
  if (!word.empty() && !platform::find_in_path(word)) {
    log::warnf(kTarget, "[ProcessManager] '{}' for tool '{}' not found in PATH", word, tool_id);
    return make_error(fmt::format(fmt::runtime(kNotOnPath), word));
  }
  return spawn_tool_with_env(tool_id, command_line);
}

Result<void> launch_via_shell_uri(std::string_view tool_id, std::string_view uri) {
  auto pid = platform::shell_open(uri);
  if (!pid) return make_error(fmt::format("Failed to launch via shell URI: {}", pid.error()));
  log::infof(kTarget, "[ProcessManager] Launched {} via shell URI, PID: {}", tool_id, *pid);
  return {};
}

namespace {

// Windows compares file names without case ("Cursor.exe" is cursor.exe).
bool same_executable_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
#else
  return a == b;
#endif
}

}  // namespace

bool kill_processes_named(std::string_view name) {
  bool ended = false;
  const pid_t self = ::getpid();
  for (pid_t pid : platform::running_process_ids()) {
    if (pid == self) continue;
    auto exe = platform::process_executable_name(pid);
    if (exe && same_executable_name(*exe, name) && platform::kill_process_tree(pid)) ended = true;
  }
  return ended;
}

bool kill_running_instances(std::string_view tool_id) {
  auto names = tools::tool_image_names(tool_id);
  bool ended = false;
  for (const auto& name : names) ended = kill_processes_named(name) || ended;
  if (ended) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
    log::infof(kTarget, "[ProcessManager] killed running instances of {} ([{}]) for kill+restart", tool_id, list);
  }
  return ended;
}

}  // namespace vantreel::services::local_llm
