#pragma once
// Starting and stopping the local model server: llama-server behind the unified proxy (the proxy
// on the user's port P, llama-server on P + 100), or vLLM / SGLang run as `python3 -m` modules on P
// themselves. Both procedures take the locked state (the caller holds its mutex for the whole
// call) and change it only on success; the lines they push stay in the server log either way.
//
// A llama-server start refuses a model path that is not a GGUF file ("Model file not found: {}",
// "Not a GGUF file: {}") and an internal port another program holds ("port {} is in use by
// another process"), then waits (at most `health_wait`) until llama-server answers its health
// check: a server that ends first fails the start with "llama-server could not load the model: {}"
// and the reason from its output, and is no crash. llama-server gets a random key in its
// environment (LLAMA_API_KEY) that only its proxy knows, so that nothing else on the machine can use
// the internal port; a user's command that sets its own --api-key keeps it.
//
// The started process leads a process group of its own, so a stop ends it with everything it
// started. A left-over server named by the PID file is ended only while the file still describes
// it (is_recorded_server); a PID the system has since given to another program is left alone and
// only the file goes. A stop is announced to the exit watcher first, so the end it causes is not
// reported as a crash. A llama-server start sends true to the proxy of an earlier start before it
// replaces the shutdown sender, so that proxy lets go of the port. A llama-server start answers
// only once the proxy has bound P: when it cannot (or says nothing within `proxy_bind_wait`), the
// failure goes into the server log, what the start began is stopped as a stop would, and the
// start answers "Proxy failed to start: {}".
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/local_llm/server_output.hpp"
#include "services/local_llm/server_state.hpp"
#include "services/local_llm/unified_proxy.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"
#include "utils/watch_channel.hpp"

namespace vantreel::services::local_llm {

inline constexpr std::string_view kServerAlreadyRunning = "Server already running";
inline constexpr std::string_view kServerNotRunning = "Server not running";

struct ServerStartRequest {
  std::string model_path;
  std::uint16_t port = 0;
  std::optional<std::int32_t> gpu_layers;
  std::optional<std::uint32_t> context_size;
  std::string runtime = "llama-server";
};

// What a start reaches of the application.
struct ServerLaunchContext {
  ServerWatchContext watch;  // events to the front end and the run time for the watcher threads
  // Starts the unified proxy (user's port, internal port, shutdown receiver, its options with the
  // report of its bind, which it must call once); by default spawn_unified_proxy with watch.emit.
  std::function<void(std::uint16_t, std::uint16_t, WatchReceiver<bool>, UnifiedProxyOptions)> spawn_proxy;
  // How long a llama-server start waits for the server to answer its health check (a large model
  // loads for minutes), and how often it asks.
  std::chrono::milliseconds health_wait{600'000};
  std::chrono::milliseconds health_poll{100};
  // How long the internal port may stay taken before the start gives up (an ended server's socket
  // closes a moment after its kill).
  std::chrono::milliseconds port_wait{3'000};
  // How long a llama-server start waits for the proxy's report.
  std::chrono::milliseconds proxy_bind_wait{30'000};
  std::chrono::milliseconds stale_wait{300};  // after a left-over server was dealt with
  std::function<unsigned()> gpu_count;        // by default nvidia_gpu_count
};

// The short model name: the last path component without its last extension; "Unknown Model" when
// the path has no last name (empty, a root, or ending in "..").
std::string model_display_name(std::string_view model_path);

Awaitable<Result<void>> start_local_llm_server(LlmServerState& state, const ServerLaunchContext& context,
                                               const ServerStartRequest& request);
// Refreshes the snapshot itself.
Result<void> stop_local_llm_server(LlmServerState& state);

}  // namespace vantreel::services::local_llm
