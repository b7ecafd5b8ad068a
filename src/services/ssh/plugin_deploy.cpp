#include "services/ssh/plugin_deploy.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <thread>
#include <vector>

#include "utils/platform/file_io.hpp"
#include "services/agent/shell_commands.hpp"
#include "services/ssh/io_thread_await.hpp"
#include "utils/log.hpp"

namespace vantreel::services::ssh {

namespace {

using agent::kLogTarget;
using agent::ToolOutcome;

constexpr std::size_t kMaxFeedBytes = 64 * 1024;
constexpr std::string_view kRemoteFolder = "\"$HOME\"/vantreel";

std::string trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

std::string lower_trimmed(std::string_view text) {
  std::string out = trimmed(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxFeedBytes) return 0;
  body->append(data, size * count);
  return size * count;
}

// One bounded HTTPS GET; the body of a 2xx answer, or why there is none.
Result<std::string> fetch_feed(const DeployOptions& options) {
  CURL* curl = curl_easy_init();
  if (!curl) return make_error("cannot create an HTTP client");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, options.version_feed_url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.feed_limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vantreel-UlvaneAgent/1.0");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  char why[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, why);
  std::string ca = options.ca_file.empty() ? std::string() : platform::path_text(options.ca_file);
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return make_error(why[0] ? std::string(why) : std::string(curl_easy_strerror(rc)));
  if (status < 200 || status > 299) return make_error(fmt::format("HTTP status {}", status));
  return body;
}

Awaitable<ToolOutcome> run(agent::ServerAccess& servers, const std::string& server_id, std::string command,
                           const std::stop_token& stop) {
  auto op = agent::exec_over_ssh(servers, std::move(command), server_id, stop);
  co_return co_await std::move(op);
}

}  // namespace

bool is_safe_name(std::string_view text) {
  if (text.empty() || text.find_first_not_of('.') == std::string_view::npos) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

std::string plugin_binary_name(std::string_view plugin_id, std::string_view os, std::string_view arch) {
  const bool arm = arch.find("aarch64") != std::string_view::npos || arch.find("arm64") != std::string_view::npos;
  if (os.find("linux") != std::string_view::npos)
    return fmt::format("{}-linux-{}", plugin_id, arm ? "aarch64" : "x86_64");
  if (os.find("darwin") != std::string_view::npos)
    return fmt::format("{}-darwin-{}", plugin_id, arm ? "aarch64" : "x86_64");
  return fmt::format("{}-win.exe", plugin_id);
}

Result<PluginRelease> parse_release_feed(std::string_view body) {
  PluginRelease out;
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return make_error("the answer is not a JSON object");
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return make_error("the answer names no version");
  std::string v = "v" + version->get<std::string>();
  // It goes into a path and a URL on the server.
  if (!is_safe_name(v)) return make_error("the version holds characters other than letters, digits, '.', '_' and '-'");
  out.version = std::move(v);
  if (auto sha = json.find("sha256"); sha != json.end() && sha->is_string()) {
    std::string digest = lower_trimmed(sha->get<std::string>());
    if (is_sha256(digest)) out.sha256 = std::move(digest);
  }
  return out;
}

Awaitable<Result<PluginRelease>> latest_plugin_release(const DeployOptions& options) {
  // The blocking request runs on a thread of its own; its answer crosses as a plain pair.
  struct Fetched {
    bool ok = false;
    std::string text;  // the body, or the error
  };
  auto start = [&options](std::function<void(Fetched)> resume) {
    std::thread([options, resume = std::move(resume)] {
      Result<std::string> body = fetch_feed(options);
      resume(body ? Fetched{true, std::move(*body)} : Fetched{false, body.error()});
    }).detach();
  };
  auto op = await_other_thread<Fetched>(start);
  Fetched fetched = co_await std::move(op);
  if (!fetched.ok) co_return make_error(std::move(fetched.text));
  Result<PluginRelease> release = parse_release_feed(fetched.text);
  if (release) log::infof(kLogTarget, "[AgentTools] Latest plugin version from API: {}", release->version);
  co_return release;
}

// g++ 12 reports Asio's own frame allocation and deallocation in this long coroutine as a mismatch
// (-Wmismatched-new-delete); both come from awaitable_frame_base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Awaitable<ToolOutcome> deploy_plugin_over_ssh(agent::ServerAccess& servers, std::string server_id,
                                              std::string plugin_id, std::uint16_t port, const DeployOptions& options,
                                              std::stop_token stop) {
  if (!is_safe_name(plugin_id))
    co_return ToolOutcome::fail("plugin_id may hold only letters, digits, '.', '_' and '-'");
  log::infof(kLogTarget, "[AgentTools] Deploying plugin '{}' to server '{}' via GitHub Release download", plugin_id,
             server_id);
  // The probes' answers choose the binary: a failure to run one is no answer (its text is no OS).
  struct Probe {
    const char* what;
    const char* command;
    std::string answer;
  } probes[] = {{"operating system", "uname -s 2>/dev/null || echo windows", ""},
                {"CPU architecture", "uname -m 2>/dev/null || echo x86_64", ""}};
  std::shared_ptr<const agent::SecretMask> mask;
  for (Probe& p : probes) {
    auto op = agent::run_on_server(servers, server_id, p.command, stop, p.command);
    Result<agent::ServerCommandOutput> r = co_await std::move(op);
    if (!r)
      co_return ToolOutcome::fail(
          fmt::format("Deployment stopped: the {} of server '{}' could not be read: {}", p.what, server_id, r.error()));
    p.answer = lower_trimmed(r->stdout_data);
    mask = r->mask;
  }
  const std::string& os = probes[0].answer;
  const std::string& arch = probes[1].answer;
  const std::string binary = plugin_binary_name(plugin_id, os, arch);
  std::string remote = fmt::format("os={}, arch={}, binary={}", os, arch, binary);
  if (mask) remote = mask->apply(std::move(remote), false);  // a log line is shown text
  log::infof(kLogTarget, "[AgentTools] Remote: {}", remote);

  // Without the feed's answer nothing is downloaded: a guessed version is an unverified binary.
  auto release_op = latest_plugin_release(options);
  Result<PluginRelease> feed = co_await std::move(release_op);
  if (!feed) {
    log::warnf(kLogTarget, "[AgentTools] The release feed could not be read: {}", feed.error());
    co_return ToolOutcome::fail(fmt::format("Deployment stopped: the release feed {} could not be read: {}",
                                            options.version_feed_url, feed.error()));
  }
  const PluginRelease release = std::move(*feed);
  std::vector<std::string> sources = {fmt::format("{}/releases/{}/{}", options.download_host, release.version, binary)};
  if (release.sha256) {
    sources.push_back(fmt::format("{}/releases/download/{}/{}", options.repository_url, release.version, binary));
    sources.push_back(fmt::format("{}/releases/latest/download/{}", options.repository_url, binary));
  } else {
    log::warnf(kLogTarget, "[AgentTools] The release feed gives no checksum for {}: the binary is unverified", binary);
  }
  static constexpr std::string_view kFallThrough[] = {"  Cloudflare mirror failed, trying GitHub versioned...\n",
                                                      "  GitHub versioned failed, trying GitHub latest...\n"};

  const std::string path = fmt::format("{}/{}", kRemoteFolder, binary);
  const std::string cacert =
      options.ca_file.empty() ? "" : fmt::format(" --cacert {}", agent::quote_shell_arg(platform::path_text(options.ca_file)));
  const std::string check =
      release.sha256 ? fmt::format(" && {{ [ \"$(sha256sum {0} | cut -d ' ' -f 1)\" = '{1}' ] || {{ rm -f {0}; echo "
                                   "'SHA-256 mismatch: the download was discarded' >&2; false; }}; }}",
                                   path, *release.sha256)
                     : "";
  std::string log_text = fmt::format("[1/4] Downloading {} ...\n", binary);
  for (std::size_t i = 0;; ++i) {
    auto op = run(servers, server_id,
                  fmt::format("mkdir -p {0} && rm -f {1} && curl --proto '=https'{2} -fSL --connect-timeout 15 "
                              "--max-time 90 -o {1} {3}{4} && chmod +x {1}",
                              kRemoteFolder, path, cacert, agent::quote_shell_arg(sources[i]), check), stop);
    ToolOutcome got = co_await std::move(op);
    if (got.success) break;
    if (i + 1 == sources.size()) {
      std::string tried;
      for (std::size_t k = 0; k < sources.size(); ++k) tried += fmt::format("{}. {}\n", k + 1, sources[k]);
      co_return ToolOutcome::fail(fmt::format("Failed to download '{}'. Tried:\n{}Error: {}", binary, tried, got.output));
    }
    log_text += kFallThrough[i];
  }
  log_text += "[2/4] Binary downloaded and ready\n[3/4] Starting server...\n";

  auto kill_op = run(servers, server_id, fmt::format("pkill -f {} 2>/dev/null; sleep 1", path), stop);
  co_await std::move(kill_op);  // its outcome does not matter: nothing may have been running
  auto start_op = run(servers, server_id,
                      fmt::format("nohup {} {} > /tmp/{}.log 2>&1 & sleep 2 && kill -0 $! && echo 'STARTED_OK'", path,
                                  port, plugin_id), stop);
  ToolOutcome started = co_await std::move(start_op);
  if (started.output.find("STARTED_OK") == std::string::npos) {
    auto tail_op = run(servers, server_id, fmt::format("tail -n 10 /tmp/{}.log 2>/dev/null", plugin_id), stop);
    ToolOutcome tail = co_await std::move(tail_op);
    co_return ToolOutcome::fail(fmt::format("{}Server failed to start. Logs:\n{}", log_text, tail.output));
  }
  log_text += fmt::format("[4/4] Server started on port {}\n", port);
  const std::string retry =
      options.health_retries == 0 ? "" : fmt::format(" --retry-connrefused --retry {} --retry-delay 1", options.health_retries);
  auto health_op = run(
      servers, server_id, fmt::format("curl -s{} http://localhost:{}/api/status 2>&1 || echo 'API_NOT_READY'", retry, port),
      stop);
  ToolOutcome health = co_await std::move(health_op);
  if (health.output.find("API_NOT_READY") == std::string::npos)
    log_text += fmt::format("  API health check: {}\n", trimmed(health.output));
  co_return ToolOutcome::ok(fmt::format("{}Plugin '{}' deployed and running on port {}.", log_text, plugin_id, port));
}
#pragma GCC diagnostic pop

}  // namespace vantreel::services::ssh
