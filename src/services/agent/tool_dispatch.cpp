#include "services/agent/tool_dispatch.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <initializer_list>

#include "services/agent/file_tools.hpp"
#include "services/agent/search_tools.hpp"
#include "services/agent/tool_arguments.hpp"
#include "utils/log.hpp"

namespace vantreel::services::agent {

namespace {

using Json = nlohmann::ordered_json;

// Argument reading: a key counts only on an object, a text only as a JSON string.
class Args {
 public:
  explicit Args(const Json& value) : value_(value) {}

  std::optional<std::string> text(const char* key) const {
    if (!value_.is_object()) return std::nullopt;
    auto it = value_.find(key);
    if (it == value_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  // A required text: absent also when empty.
  std::optional<std::string> required(const char* key) const {
    auto t = text(key);
    if (t && t->empty()) return std::nullopt;
    return t;
  }
  // "{key} contains a NUL character" for the first of `keys` whose text holds one: a path, name or
  // command reaches a C call, which would act on the part before the NUL.
  std::optional<std::string> nul_in(std::initializer_list<const char*> keys) const {
    for (const char* key : keys)
      if (auto t = text(key); t && t->find('\0') != std::string::npos)
        return fmt::format("{} contains a NUL character", key);
    return std::nullopt;
  }
  bool flag(const char* key) const {
    if (!value_.is_object()) return false;
    auto it = value_.find(key);
    return it != value_.end() && it->is_boolean() && it->get<bool>();
  }
  // Nothing for a missing or non-integer port (the default applies); an error for a whole number
  // outside 1..65535.
  Result<std::uint16_t> port(const char* key) const {
    if (!value_.is_object()) return kDefaultPluginPort;
    auto it = value_.find(key);
    if (it == value_.end() || !it->is_number_integer()) return kDefaultPluginPort;
    bool in_range = it->is_number_unsigned() ? it->get<std::uint64_t>() >= 1 && it->get<std::uint64_t>() <= 65535
                                             : it->get<std::int64_t>() >= 1 && it->get<std::int64_t>() <= 65535;
    if (!in_range) return make_error("port must be between 1 and 65535");
    return static_cast<std::uint16_t>(it->get<std::int64_t>());
  }

 private:
  const Json& value_;
};

// g++ 12 reports Asio's own frame allocation and deallocation in this many-armed coroutine as a
// mismatch (-Wmismatched-new-delete); both come from awaitable_frame_base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Awaitable<ToolOutcome> dispatch(const AgentToolContext& ctx, const std::string& name, const Args& a,
                                const std::optional<std::string>& target) {
  auto resolved = [&] { return resolve_tool_server_id(target, a.text("server_id")); };

  if (name == "shell_exec") {
    auto command = a.required("command");
    if (!command) co_return ToolOutcome::fail("Empty command");
    if (auto bad = a.nul_in({"command", "server_id"})) co_return ToolOutcome::fail(*bad);
    auto op = exec_on_target(ctx, std::move(*command), resolved());
    co_return co_await std::move(op);
  }
  if (name == "file_read") {
    auto path = a.required("path");
    if (!path) co_return ToolOutcome::fail("Empty path");
    if (auto bad = a.nul_in({"path", "server_id"})) co_return ToolOutcome::fail(*bad);
    auto op = read_file_on_target(ctx, std::move(*path), resolved());
    co_return co_await std::move(op);
  }
  if (name == "file_write") {
    auto path = a.required("path");
    std::string content = a.text("content").value_or("");
    if (!path) co_return ToolOutcome::fail("Empty path");
    if (auto bad = a.nul_in({"path", "server_id"})) co_return ToolOutcome::fail(*bad);
    auto op = write_file_over_ssh(ctx, std::move(*path), std::move(content), resolved());
    co_return co_await std::move(op);
  }
  if (name == "file_edit") {
    auto path = a.required("path");
    auto old_string = a.required("old_string");
    std::string new_string = a.text("new_string").value_or("");
    if (!path) co_return ToolOutcome::fail("Empty path");
    if (!old_string) co_return ToolOutcome::fail("old_string cannot be empty");
    if (auto bad = a.nul_in({"path", "server_id"})) co_return ToolOutcome::fail(*bad);
    auto op = edit_file_on_target(ctx, std::move(*path), std::move(*old_string), std::move(new_string), resolved());
    co_return co_await std::move(op);
  }
  if (name == "grep" || name == "glob") {
    auto pattern = a.required("pattern");
    std::string folder = a.text("path").value_or(".");
    bool case_insensitive = a.flag("case_insensitive");
    if (!pattern) co_return ToolOutcome::fail("pattern is required");
    if (auto bad = a.nul_in({"pattern", "path", "server_id"})) co_return ToolOutcome::fail(*bad);
    if (name == "grep") {
      auto op = grep_on_target(ctx, std::move(*pattern), std::move(folder), case_insensitive, resolved());
      co_return co_await std::move(op);
    }
    auto op = glob_on_target(ctx, std::move(*pattern), std::move(folder), resolved());
    co_return co_await std::move(op);
  }
  if (name == "web_fetch") {
    auto url = a.required("url");
    if (!url) co_return ToolOutcome::fail("URL is required");
    if (auto bad = a.nul_in({"url"})) co_return ToolOutcome::fail(*bad);
    auto op = fetch_web_page(ctx.runtime, std::move(*url), ctx.stop, ctx.web);
    co_return co_await std::move(op);
  }
  if (name == "get_sudo_password") {
    if (auto bad = a.nul_in({"server_id"})) co_return ToolOutcome::fail(*bad);
    auto op = ctx.servers.get_sudo_password(resolved());
    co_return co_await std::move(op);
  }
  if (name == "deploy_plugin_source") {
    auto server = a.required("server_id");
    auto plugin = a.required("plugin_id");
    auto port = a.port("port");
    if (!server || !plugin) co_return ToolOutcome::fail("server_id and plugin_id are required");
    if (!port) co_return ToolOutcome::fail(port.error());
    if (auto bad = a.nul_in({"server_id", "plugin_id"})) co_return ToolOutcome::fail(*bad);
    auto op = ctx.servers.deploy_plugin(std::move(*server), std::move(*plugin), *port, ctx.stop);
    co_return co_await std::move(op);
  }
  if (name == "upload_file") {
    auto local_path = a.required("local_path");
    auto remote_path = a.required("remote_path");
    auto server = a.required("server_id");
    if (!local_path || !remote_path || !server)
      co_return ToolOutcome::fail("local_path, remote_path, and server_id are all required");
    if (auto bad = a.nul_in({"local_path", "remote_path", "server_id"})) co_return ToolOutcome::fail(*bad);
    auto op = ctx.servers.upload_file(std::move(*server), std::move(*local_path), std::move(*remote_path), ctx.stop);
    co_return co_await std::move(op);
  }
  if (name == "download_file") {
    auto remote_path = a.required("remote_path");
    auto local_path = a.required("local_path");
    auto server = a.required("server_id");
    if (!remote_path || !local_path || !server)
      co_return ToolOutcome::fail("remote_path, local_path, and server_id are all required");
    if (auto bad = a.nul_in({"remote_path", "local_path", "server_id"})) co_return ToolOutcome::fail(*bad);
    auto op = ctx.servers.download_file(std::move(*server), std::move(*remote_path), std::move(*local_path), ctx.stop);
    co_return co_await std::move(op);
  }
  co_return ToolOutcome::fail(fmt::format("Unknown tool: {}", name));
}
#pragma GCC diagnostic pop

}  // namespace

std::optional<std::string> session_target(const std::vector<std::string>& server_ids) {
  for (const std::string& id : server_ids)
    if (!is_local_target(id)) return id;
  return std::nullopt;
}

std::string resolve_tool_server_id(const std::optional<std::string>& target, const std::optional<std::string>& arg) {
  if (arg && !is_local_target(*arg)) return *arg;
  if (target) {
    log::warnf(kLogTarget,
               "[AgentTools] GUARD: model omitted server_id (got '{}'), auto-redirecting to session target '{}'",
               arg.value_or("local"), *target);
    return *target;
  }
  return arg ? *arg : std::string("local");
}

Awaitable<ToolOutcome> exec_on_target(const AgentToolContext& ctx, std::string command, std::string server_id) {
  if (is_local_target(server_id)) {
    auto op = exec_local_command(ctx.runtime, std::move(command), ctx.stop, ctx.local);
    co_return co_await std::move(op);
  }
  std::string log_text = command_log_preview(command);
  auto op = exec_over_ssh(ctx.servers, std::move(command), std::move(server_id), ctx.stop, std::move(log_text),
                          CommandUse::Model);
  co_return co_await std::move(op);
}

Awaitable<ToolOutcome> execute_agent_tool(const AgentToolContext& ctx, std::string name, std::string arguments,
                                          std::vector<std::string> server_ids) {
  Result<Json> parsed = parse_tool_arguments(arguments);
  if (!parsed) co_return ToolOutcome::fail(fmt::format("Invalid tool arguments: {}", parsed.error()));
  std::optional<std::string> target = session_target(server_ids);
  Args args(*parsed);
  // A tool that throws is a failed call like any other: the turn and the batch it is part of go on.
  std::string thrown;
  try {
    auto op = dispatch(ctx, name, args, target);
    co_return co_await std::move(op);
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "unknown exception";
  }
  log::errorf(kLogTarget, "[AgentTools] Tool {} threw: {}", name, thrown);
  co_return ToolOutcome::fail(fmt::format("Tool {} failed: {}", name, thrown));
}

}  // namespace vantreel::services::agent
