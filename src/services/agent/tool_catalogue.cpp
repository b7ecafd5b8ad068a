#include "services/agent/tool_catalogue.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>

namespace vantreel::services::agent {

namespace {

using Json = nlohmann::json;

struct Property {
  std::string_view name;
  std::string_view type;
  std::string_view description;
};

constexpr std::string_view kOptionalServer = "Optional SSH server ID";
constexpr std::string_view kOptionalServerLocal = "Optional SSH server ID. Omit or use 'local' for local execution.";
constexpr std::string_view kAbsolutePath = "Absolute path to the file";
constexpr std::string_view kSearchFolder =
    "Directory to search (default: current working dir on local, $HOME on remote)";

// Plain json keeps object members in ascending key order, which is the order they go out in.
ToolDefinition tool(std::string_view name, std::string_view description, std::initializer_list<Property> properties,
                    std::initializer_list<std::string_view> required) {
  Json props = Json::object();
  for (const Property& p : properties) props[std::string(p.name)] = {{"type", p.type}, {"description", p.description}};
  Json schema = {{"type", "object"}, {"properties", std::move(props)}};
  if (required.size() > 0) {
    Json req = Json::array();
    for (std::string_view r : required) req.push_back(r);
    schema["required"] = std::move(req);
  }
  return {std::string(name), std::string(description), std::move(schema)};
}

}  // namespace

std::vector<ToolDefinition> agent_tool_definitions() {
  std::vector<ToolDefinition> tools;
  tools.push_back(tool("shell_exec",
                       "Execute a shell command on the local machine or a remote SSH server. Use server_id to target a "
                       "specific SSH server, or omit for local execution.",
                       {{"command", "string", "The shell command to execute"},
                        {"server_id", "string", kOptionalServerLocal}},
                       {"command"}));
  tools.push_back(tool("file_read", "Read the contents of a file. Use server_id for remote files via SSH.",
                       {{"path", "string", kAbsolutePath}, {"server_id", "string", kOptionalServer}}, {"path"}));
  tools.push_back(tool("file_write", "Write content to a file (creates or overwrites). Use server_id for remote files.",
                       {{"path", "string", kAbsolutePath},
                        {"content", "string", "Content to write"},
                        {"server_id", "string", kOptionalServer}},
                       {"path", "content"}));
  tools.push_back(tool(
      "file_edit",
      "Edit a file by replacing exactly one occurrence of `old_string` with `new_string`. Fails if `old_string` is not "
      "found, or appears more than once (provide more context to disambiguate). Prefer this over `file_write` for "
      "small changes \u2014 it preserves the rest of the file and is much cheaper on tokens. Use `server_id` to target "
      "a remote SSH server.",
      {{"path", "string", kAbsolutePath},
       {"old_string", "string", "Exact substring to replace (must match once and only once)"},
       {"new_string", "string", "Replacement string"},
       {"server_id", "string", kOptionalServerLocal}},
      {"path", "old_string", "new_string"}));
  tools.push_back(tool("grep",
                       "Search for a pattern across files in a directory tree. Returns up to 200 matching lines as "
                       "`path:lineno:content`. Use this instead of running `grep` via `shell_exec` \u2014 output is "
                       "normalized and capped. Use `server_id` for remote search.",
                       {{"pattern", "string", "Regex pattern (POSIX extended on Unix, .NET-flavored on Windows)"},
                        {"path", "string", kSearchFolder},
                        {"case_insensitive", "boolean", "Match case-insensitively (default false)"},
                        {"server_id", "string", kOptionalServerLocal}},
                       {"pattern"}));
  tools.push_back(tool("glob",
                       "List files matching a glob/name pattern under a directory. Returns up to 200 paths. Use this to "
                       "locate config files, binaries, etc. Use `server_id` for remote search.",
                       {{"pattern", "string", "Filename glob, e.g. '*.toml' or 'openclaw*'"},
                        {"path", "string", kSearchFolder},
                        {"server_id", "string", kOptionalServerLocal}},
                       {"pattern"}));
  tools.push_back(tool("web_fetch",
                       "Fetch the content of a web page by URL. Returns the page text (HTML stripped). Use this to read "
                       "documentation, check npm packages, or look up installation guides. Maximum response is 8000 "
                       "characters.",
                       {{"url", "string", "The URL to fetch (must be https://)"}}, {"url"}));
  tools.push_back(tool(
      "get_sudo_password",
      "Check whether a sudo password is saved for a REMOTE SSH server. Pass the server_id; when one is saved, "
      "Vantreel hands it to the server's shell before each of your commands on that server that uses sudo, and the "
      "shell unlocks sudo with it, so just run `sudo <command>` (or `sudo -n <command>`). The password is not put in "
      "your output and no variable holds it when your command runs, but the shell first runs the user's start-up "
      "files (~/.bashrc, ~/.bash_aliases, ~/.zshenv): once one of them changed, Vantreel refuses to hand it over "
      "again. Do NOT call this for the local machine \u2014 there is no "
      "saved local password. For LOCAL sudo, the default is hand-off: print the copy-paste install commands plus the "
      "tool's homepage/docs URL in your <chat> reply and let the user run them in their own terminal. The user MAY "
      "volunteer their password in chat if they prefer; if they do, use it directly via `echo '<pwd>' | sudo -S` and "
      "mask it as '***' in any output. Always prefer non-sudo alternatives first (nvm, pip install --user, cargo "
      "install).",
      {{"server_id", "string", "Server ID. Use 'local' (or omit) for the local machine, or a remote SSH server ID."}},
      {}));
  tools.push_back(tool("deploy_plugin_source",
                       "Deploy a plugin to a remote server by downloading a pre-compiled binary from GitHub Releases. "
                       "Detects remote OS and CPU architecture, downloads the correct binary (~30 seconds), makes it "
                       "executable, and starts the server on the specified port. No compilation needed. Returns "
                       "download and start status.",
                       {{"server_id", "string", "SSH server ID to deploy to"},
                        {"plugin_id", "string", "Plugin ID (e.g. 'openclaw')"},
                        {"port", "integer", "Port for the plugin to listen on"}},
                       {"server_id", "plugin_id"}));
  tools.push_back(tool("upload_file",
                       "Upload a local file to a remote server via SSH. Transfers the file using base64 encoding "
                       "through the SSH channel (no SCP/SFTP needed). Supports large files (chunked transfer). The "
                       "uploaded file is automatically made executable (chmod +x). Use this to deploy binaries, "
                       "scripts, or any file from this machine to a remote server.",
                       {{"local_path", "string", "Absolute path to the local file to upload"},
                        {"remote_path", "string", "Absolute path on the remote server where the file should be placed"},
                        {"server_id", "string", "SSH server ID to upload to"}},
                       {"local_path", "remote_path", "server_id"}));
  tools.push_back(tool("download_file",
                       "Download a file from a remote server to this local machine via SSH. Transfers the file using "
                       "base64 encoding through the SSH channel (no SCP/SFTP needed). Use this to retrieve logs, "
                       "config files, crash dumps, or any file from a remote server.",
                       {{"remote_path", "string", "Absolute path to the file on the remote server"},
                        {"local_path", "string", "Absolute path on this local machine where the file should be saved"},
                        {"server_id", "string", "SSH server ID to download from"}},
                       {"remote_path", "local_path", "server_id"}));
  return tools;
}

namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

}  // namespace

std::string platform_hint() {
  // The agent's local commands run in /bin/sh (see local_command.hpp).
  return fmt::format("Local machine: {} ({}), Shell: {}, Package manager: {}", "linux", kArch, "sh",
                     "apt, dnf, pacman, or zypper");
}

}  // namespace vantreel::services::agent
