#include "services/local_llm/server_lifecycle.hpp"

#include "services/local_llm/gpu_count.hpp"
#include "services/local_llm/launch_command.hpp"
#include "services/local_llm/pid_file.hpp"
#include "services/local_llm/server_start_checks.hpp"
#include "services/local_llm/unified_proxy.hpp"
#include "utils/hex.hpp"
#include "utils/json_string.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"
#include "utils/platform/file_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>

namespace vantreel::services::local_llm {

namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "vantreel_core::services::local_llm::server";

enum class Runtime_ { Llama, Vllm, Sglang };

Runtime_ runtime_of(std::string_view name) {
  if (name == "vllm") return Runtime_::Vllm;
  if (name == "sglang") return Runtime_::Sglang;
  return Runtime_::Llama;
}

std::string ones(unsigned count) {
  std::string out;
  for (unsigned i = 0; i < count; ++i) out += i ? ",1" : "1";
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  json_string::append_quoted(out, text);
  return out;
}

// The process to start, and what its start failure is called.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string_view label;  // "vLLM", "SGLang", "llama-server"
  // The key llama-server is given in its environment, which the proxy adds to what it forwards;
  // empty when the user's own command sets one (the client's key then passes unchanged).
  std::string api_key;
};

// 32 random bytes in hex: nobody but the proxy learns it.
std::string random_api_key() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for the llama-server key");
  return hex::lower({reinterpret_cast<const char*>(raw), sizeof raw});
}

bool sets_own_api_key(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--api-key" || a == "--api-key-file" || a.starts_with("--api-key=") || a.starts_with("--api-key-file=");
  });
}

Awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  auto wait = timer.async_wait(boost::asio::use_awaitable);
  co_await std::move(wait);
}

// A left-over server from an earlier run: ended only while the PID file still describes it.
// Answers whether the file named a process.
bool clean_up_stale_server(LlmServerState& state) {
  auto record = read_llama_server_record();
  if (!record) return false;
  push_server_log(state, fmt::format("Cleaning up stale llama-server (pid={})...", record->pid));
  if (is_recorded_server(*record)) {
    // A user's command may be a script that started llama-server: its whole tree goes.
    platform::kill_process_tree(static_cast<pid_t>(record->pid));
  } else if (platform::is_process_alive(static_cast<pid_t>(record->pid))) {
    log::infof(kTarget, "[LocalLLM] pid={} is no longer the recorded server; left running", record->pid);
  }
  remove_llama_server_pid();
  return true;
}

Launch python_launch(LlmServerState& state, const ServerStartRequest& r, Runtime_ kind, const std::string& model,
                     unsigned gpus) {
  const bool vllm = kind == Runtime_::Vllm;
  const std::string_view label = vllm ? "vLLM" : "SGLang";
  push_server_log(state, fmt::format("Starting {} on port {} with model: {}", label, r.port, model));
  Launch l{"python3", {}, label};
  if (vllm)
    l.args = {"-m", "vllm.entrypoints.openai.api_server", "--model", r.model_path};
  else
    l.args = {"-m", "sglang.launch_server", "--model-path", r.model_path};
  for (auto a : {std::string("--port"), std::to_string(r.port), std::string("--host"), std::string("127.0.0.1")})
    l.args.push_back(a);
  if (r.context_size) {
    l.args.push_back(vllm ? "--max-model-len" : "--context-length");
    l.args.push_back(std::to_string(*r.context_size));
  }
  append_tensor_parallel_args(l.args, vllm ? "vllm" : "sglang", gpus);
  if (gpus >= 2)
    push_server_log(state, vllm ? fmt::format("  vLLM tensor parallelism: --tensor-parallel-size {}", gpus)
                                : fmt::format("  SGLang tensor parallelism: --tp {}", gpus));
  return l;
}

Result<Launch> llama_launch(LlmServerState& state, const ServerStartRequest& r, std::uint16_t internal,
                            const std::string& model, unsigned gpus) {
  push_server_log(state, fmt::format("Starting llama-server on port {} with model: {}", r.port, model));
  push_server_log(state, fmt::format("Internal port: {}, Proxy port: {}", internal, r.port));
  if (auto custom = load_custom_command()) {
    push_server_log(state, "Using your custom launch command");
    Launch l{custom->exe, apply_custom_command_overrides(custom->args, r.model_path, internal), "llama-server", ""};
    if (!sets_own_api_key(l.args)) l.api_key = random_api_key();
    return l;
  }
  auto built = build_llama_server_command(r.model_path, internal, r.gpu_layers, r.context_size, gpus);
  if (!built) return make_error(built.error());
  if (gpus >= 2)
    push_server_log(state, fmt::format("  llama-server tensor parallelism: --tensor-split {} --main-gpu 0", ones(gpus)));
  return Launch{built->exe, built->args, "llama-server", random_api_key()};
}

Result<platform::Child> spawn_server(const Launch& l) {
  platform::SpawnOptions o;
  o.program = l.program;
  o.args = l.args;
  o.stdin_mode = platform::Stdio::Null;
  o.stdout_mode = platform::Stdio::Pipe;
  o.stderr_mode = platform::Stdio::Pipe;
  // Never on the command line: other local users could read it there.
  if (!l.api_key.empty()) o.env.emplace_back("LLAMA_API_KEY", l.api_key);
  auto child = platform::Child::spawn(o);
  if (!child) return make_error(fmt::format("Failed to spawn {}: {}", l.label, child.error()));
  return child;
}

// What the proxy said of its bind: nothing yet, or its result.
using BindOutcome = std::optional<Result<void>>;

// Starts the proxy of this start; answers how its bind went.
Awaitable<Result<void>> replace_proxy(LlmServerState& state, const ServerLaunchContext& context, std::uint16_t port,
                                      std::uint16_t internal, std::string api_key, std::shared_ptr<const ServerRun> run) {
  auto [sender, receiver] = make_watch_channel(false);
  // The proxy of an earlier start (its server ended by itself) still holds the port: stop it first.
  if (state.proxy_shutdown && state.proxy_shutdown->has_receivers()) state.proxy_shutdown->send(true);
  state.proxy_shutdown = std::move(sender);

  auto [bound_sender, bound] = make_watch_channel<BindOutcome>(std::nullopt);
  auto report = std::make_shared<WatchSender<BindOutcome>>(std::move(bound_sender));
  UnifiedProxyOptions options;
  options.on_bound = [report](Result<void> r) { report->send(BindOutcome(std::move(r))); };
  options.upstream_key = std::move(api_key);
  options.server = std::move(run);
  if (context.spawn_proxy) {
    context.spawn_proxy(port, internal, std::move(receiver), std::move(options));
  } else {
    spawn_unified_proxy(context.watch.emit, port, internal, std::move(receiver), std::move(options));
  }
  report.reset();  // the proxy holds the sender now: a task that ends without a word closes it

  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, context.proxy_bind_wait);
  while (!bound.current()) {
    auto turn = (bound.changed() || timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    auto r = co_await std::move(turn);
    if (r.index() == 1) co_return make_error(fmt::format("no answer within {} ms", context.proxy_bind_wait.count()));
    if (!std::get<0>(r) && !bound.current()) co_return make_error("the proxy ended before binding");
  }
  co_return *bound.current();
}

// Waits until the started llama-server answers its health check, ends, or runs out of time. Lines
// it wrote before it ended are read to their end (briefly) so that its reason is among them.
Awaitable<Result<void>> wait_until_serving(const ServerLaunchContext& context, std::uint16_t internal, ServerRun& run) {
  const auto until = std::chrono::steady_clock::now() + context.health_wait;
  while (true) {
    if (auto ended = run.ended()) {
      for (auto drain = std::chrono::steady_clock::now() + 2s; !run.readers_done() && std::chrono::steady_clock::now() < drain;) {
        auto pause = sleep_for(10ms);
        co_await std::move(pause);
      }
      co_return make_error(start_failure_reason(run.tail(), *ended));
    }
    auto ask = health_answered(internal, context.health_poll * 10);
    if (co_await std::move(ask)) {
      if (run.finish_start()) co_return Result<void>{};
      continue;  // it answered and ended at once: the end is the answer
    }
    if (std::chrono::steady_clock::now() >= until)
      co_return make_error(fmt::format("no health answer within {} s", static_cast<double>(context.health_wait.count()) / 1000));
    auto pause = sleep_for(context.health_poll);
    co_await std::move(pause);
  }
}

// What a start that cannot serve leaves: nothing running, no PID file, its reason in the log.
void abandon_start(LlmServerState& state, std::uint32_t pid, const std::string& why) {
  if (platform::is_process_alive(static_cast<pid_t>(pid))) {
    note_requested_stop(pid);
    platform::kill_process_tree(static_cast<pid_t>(pid));
  }
  remove_llama_server_pid();
  log::errorf(kTarget, "[LocalLLM] {}", why);
  push_server_log(state, fmt::format("[ERROR] {}", why));
}

}  // namespace

std::string model_display_name(std::string_view model_path) {
  std::string_view p = model_path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  fs::path path = platform::path_from_text(p);
  fs::path name = path.filename();
  if (name == "." && path.has_parent_path()) name = path.parent_path().filename();
  if (name.empty() || name == ".." || name == "." || name == "/") return "Unknown Model";
  return platform::utf8_lossy(platform::path_text(name.stem()));
}

Awaitable<Result<void>> start_local_llm_server(LlmServerState& state, const ServerLaunchContext& context,
                                               const ServerStartRequest& r) {
  if (state.info.running) co_return make_error(std::string(kServerAlreadyRunning));
  const Runtime_ kind = runtime_of(r.runtime);
  // llama-server needs room for its own port above the user's: refused before anything happens.
  std::uint16_t internal = 0;
  if (kind == Runtime_::Llama) {
    auto port = internal_port(r.port);
    if (!port) co_return make_error(port.error());
    internal = *port;
  }
  const std::string model = model_display_name(r.model_path);
  // A file llama-server cannot read is refused before anything is started or cleaned up.
  if (kind == Runtime_::Llama)
    if (auto checked = check_gguf_file(r.model_path); !checked) co_return make_error(checked.error());

  if (clean_up_stale_server(state)) {
    auto wait = sleep_for(context.stale_wait);
    co_await std::move(wait);
  }
  // Another program on llama-server's port would answer our health check and our clients.
  // A server that was just ended may hold it for a moment longer: what holds it for longer is another.
  if (kind == Runtime_::Llama) {
    auto free = check_port_free(internal);
    for (auto until = std::chrono::steady_clock::now() + context.port_wait; !free && std::chrono::steady_clock::now() < until;) {
      auto pause = sleep_for(50ms);
      co_await std::move(pause);
      free = check_port_free(internal);
    }
    if (!free) {
      push_server_log(state, fmt::format("[ERROR] {}", free.error()));
      co_return make_error(free.error());
    }
  }

  const unsigned gpus = context.gpu_count ? context.gpu_count() : nvidia_gpu_count();
  if (gpus >= 2)
    push_server_log(state, fmt::format("Detected {} NVIDIA GPU(s) \u2014 enabling tensor parallelism across all of them", gpus));

  Launch launch;
  if (kind == Runtime_::Llama) {
    auto l = llama_launch(state, r, internal, model, gpus);
    if (!l) co_return make_error(l.error());
    launch = std::move(*l);
    log::infof(kTarget, "[LocalLLM] Starting: {}", debug_quoted(launch.program));
  } else {
    launch = python_launch(state, r, kind, model, gpus);
  }
  auto child = spawn_server(launch);
  if (!child) co_return make_error(child.error());

  const auto pid = static_cast<std::uint32_t>(child->pid());
  // Written at once: a program that ends during a long model load still leaves the record.
  if (!write_llama_server_pid(pid, r.runtime))
    log::warnf(kTarget, "[LocalLLM] Could not write the PID file for PID {}", pid);
  log::infof(kTarget, "[LocalLLM] {} started with PID: {}", r.runtime, pid);
  push_server_log(state, fmt::format("{} started (PID: {})", r.runtime, pid));
  auto run = std::make_shared<ServerRun>();
  spawn_server_watchers(std::move(*child), pid, context.watch, run);

  if (kind == Runtime_::Llama) {
    // The start answers once llama-server serves: a model it cannot load is this start's error.
    auto serving = wait_until_serving(context, internal, *run);
    if (auto ready = co_await std::move(serving); !ready) {
      std::string why = fmt::format("llama-server could not load the model: {}", ready.error());
      abandon_start(state, pid, why);
      co_return make_error(why);
    }
  } else {
    run->finish_start();
  }

  state.child_pid = pid;
  state.info = LlmServerInfo{true, r.port, model, pid, "", r.runtime};

  if (kind == Runtime_::Llama) {
    auto proxy = replace_proxy(state, context, r.port, internal, launch.api_key, run);
    if (auto bound = co_await std::move(proxy); !bound) {
      std::string why = fmt::format("Proxy failed to start: {}", bound.error());
      log::errorf(kTarget, "[LocalLLM] {}", why);
      push_server_log(state, fmt::format("[ERROR] {}", why));
      // Nothing serves the user's port: the server it would front goes too.
      if (auto stopped = stop_local_llm_server(state); !stopped)
        log::warnf(kTarget, "[LocalLLM] Stopping after the failed proxy start: {}", stopped.error());
      co_return make_error(why);
    }
  } else {
    push_server_log(state, fmt::format("OpenAI API: http://127.0.0.1:{}/v1", r.port));
    push_server_log(state, "(native OpenAI endpoint, no proxy needed)");
  }
  co_return Result<void>{};
}

Result<void> stop_local_llm_server(LlmServerState& state) {
  if (!state.info.running) {
    // A server that ended by itself takes its proxy along; should one still hold the user's port
    // (its end not yet handled), the stop lets it go.
    auto sender = std::exchange(state.proxy_shutdown, std::nullopt);
    if (!sender || !sender->has_receivers()) return make_error(std::string(kServerNotRunning));
    sender->send(true);
    log::info(kTarget, "[LocalLLM] Proxy of an ended server stopped");
    remove_llama_server_pid();
    push_server_log(state, "Server stopped");
    state.info = default_server_info();
    store_local_server_snapshot(state.info);
    return {};
  }
  if (auto pid = state.child_pid) {
    log::infof(kTarget, "[LocalLLM] Stopping server (PID: {})", *pid);
    note_requested_stop(*pid);  // the exit this causes is no crash
    state.stopped_pid = *pid;
    platform::kill_process_tree(static_cast<pid_t>(*pid));
  }
  if (auto sender = std::exchange(state.proxy_shutdown, std::nullopt)) {
    if (sender->has_receivers()) sender->send(true);
    log::info(kTarget, "[LocalLLM] Proxy shutdown signal sent");
  }
  remove_llama_server_pid();
  push_server_log(state, "Server stopped");
  state.info = default_server_info();
  state.child_pid.reset();
  store_local_server_snapshot(state.info);
  return {};
}

}  // namespace vantreel::services::local_llm
