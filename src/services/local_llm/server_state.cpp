#include "services/local_llm/server_state.hpp"

#include "services/model_manager.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

#include <ctime>
#include <mutex>
#include <utility>

namespace vantreel::services::local_llm {

namespace {
constexpr std::string_view kTarget = "vantreel_core::services::local_llm::server";

std::mutex& snapshot_mutex() {
  static std::mutex m;
  return m;
}
std::optional<LlmServerInfo>& snapshot_slot() {
  static std::optional<LlmServerInfo> s;
  return s;
}
}  // namespace

LlmServerInfo default_server_info() {
  LlmServerInfo info;
  info.runtime = "llama-server";
  return info;
}

ServerStateCell& server_state() {
  static ServerStateCell cell;
  return cell;
}

void push_server_log(LlmServerState& state, std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm = platform::local_time(now);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  state.logs.push_back(fmt::format("[{}] {}", stamp, text));
  while (state.logs.size() > kServerLogLines) state.logs.pop_front();
}

void store_local_server_snapshot(const LlmServerInfo& info) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    set_local_server_snapshot([] {
      auto info = local_server_snapshot();
      return LocalServerStatus{info.running, info.port, info.model_name, info.api_key};
    });
  });
  std::lock_guard lock(snapshot_mutex());
  snapshot_slot() = info;
}

LlmServerInfo local_server_snapshot() {
  std::lock_guard lock(snapshot_mutex());
  return snapshot_slot().value_or(default_server_info());
}

Awaitable<void> append_server_output_lines(std::uint32_t pid, std::vector<std::string> lines) {
  auto& cell = server_state();
  auto op = cell.mutex.scoped();
  auto guard = co_await std::move(op);
  if (cell.state.stopped_pid == pid) {
    log::debug(kTarget, fmt::format("[LocalLLM] {} late output line(s) of stopped PID {} dropped", lines.size(), pid));
    co_return;
  }
  for (const auto& line : lines) push_server_log(cell.state, line);
}

Awaitable<void> reset_server_state_after_exit(std::uint32_t pid, bool crashed) {
  auto& cell = server_state();
  auto op = cell.mutex.scoped();
  auto guard = co_await std::move(op);
  auto& st = cell.state;
  if (st.child_pid != pid) co_return;
  st.info.running = false;
  st.child_pid.reset();
  if (crashed) push_server_log(st, kCrashLogLine);
  // Its proxy goes with it: the user's port is free for whatever the user starts next.
  if (auto sender = std::exchange(st.proxy_shutdown, std::nullopt)) {
    if (sender->has_receivers()) sender->send(true);
    log::info(kTarget, "[LocalLLM] Proxy stopped with its server");
  }
  store_local_server_snapshot(st.info);
  log::infof(kTarget, "[LocalLLM] Server state reset after PID {} exit", pid);
}

}  // namespace vantreel::services::local_llm
