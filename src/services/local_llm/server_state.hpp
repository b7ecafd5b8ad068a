#pragma once
// The process-wide state of the local model server: its public status, the bounded server log and
// the id of the process the program follows, behind one async mutex (a holder may keep it across
// waits). Beside it, a synchronous copy of the public status that code which must not wait (the
// model list) reads. Lock order: the state's mutex, then the snapshot's.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "records/reply_records.hpp"
#include "utils/async_mutex.hpp"
#include "utils/runtime.hpp"
#include "utils/watch_channel.hpp"

namespace vantreel::services::local_llm {

using records::LlmServerInfo;

inline constexpr std::size_t kServerLogLines = 1000;
inline constexpr std::string_view kCrashLogLine = "⚠️ Process crashed — server stopped unexpectedly";

// `runtime` "llama-server", `running` false, everything else empty.
LlmServerInfo default_server_info();

struct LlmServerState {
  LlmServerInfo info = default_server_info();
  std::deque<std::string> logs;  // oldest first, at most kServerLogLines
  std::optional<std::uint32_t> child_pid;
  // The last server a stop ended: its readers' late lines are dropped, so that "Server stopped"
  // stays the last line of that server in the log.
  std::optional<std::uint32_t> stopped_pid;
  // The unified proxy's stop signal: true asks it to stop; dropping the sender stops it too.
  // Only a llama-server start sets it.
  std::optional<WatchSender<bool>> proxy_shutdown;
};

struct ServerStateCell {
  AsyncMutex mutex;
  LlmServerState state;
};

// Created on first use; lives until the process ends.
ServerStateCell& server_state();

// Appends "[HH:MM:SS] text" (local time) and drops the oldest lines beyond kServerLogLines.
// The caller holds the state's mutex.
void push_server_log(LlmServerState& state, std::string_view text);

// The synchronous copy: replaced whole by each store; the default value until the first store.
// The first store also makes it the model list's source of the local server's status.
void store_local_server_snapshot(const LlmServerInfo& info);
LlmServerInfo local_server_snapshot();

// The two tasks that the server's watcher threads start on the run time. The reset after the
// followed server's end also stops its proxy, which frees the user's port.
// Lines of the server `pid`; dropped when a stop already ended that server.
Awaitable<void> append_server_output_lines(std::uint32_t pid, std::vector<std::string> lines);
Awaitable<void> reset_server_state_after_exit(std::uint32_t pid, bool crashed);

}  // namespace vantreel::services::local_llm
