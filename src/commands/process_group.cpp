// The local model server, GPU facts and launching tools as processes.
#include "commands/groups.hpp"
#include "services/local_llm/gpu_count.hpp"
#include "services/local_llm/gpu_detection.hpp"
#include "ipc/app_handle.hpp"
#include "services/local_llm/launch_command.hpp"
#include "services/local_llm/server_lifecycle.hpp"
#include "services/local_llm/server_state.hpp"
#include "services/local_llm/start_tool.hpp"

#include <fmt/format.h>

namespace vantreel::commands {

namespace {
namespace local_llm = services::local_llm;

local_llm::ServerLaunchContext launch_context(Call& call) {
  local_llm::ServerLaunchContext context;
  // The application handle outlives every server and proxy it starts.
  context.watch.emit = [app = &call.app()](std::string_view event, std::string payload) {
    app->emit(event, std::move(payload));
  };
  context.watch.runtime = &call.runtime();
  return context;
}

std::string gpu_reply(const std::optional<local_llm::GpuInfo>& gpu) {
  return gpu ? records::write_compact(*gpu) : reply::null();
}

Result<std::string> default_command(const std::string& model_path, std::uint16_t port, std::optional<std::int32_t> gpu_layers,
                                    std::optional<std::uint32_t> context_size) {
  // The command is only shown for editing, so port 0 is answered as written (llama-server on 100);
  // the start itself refuses it.
  auto inner = port == 0 ? Result<std::uint16_t>(std::uint16_t{100}) : local_llm::internal_port(port);
  if (!inner) return make_error(inner.error());
  auto command = local_llm::build_llama_server_command(model_path, *inner, gpu_layers, context_size,
                                                       local_llm::nvidia_gpu_count());
  if (!command) return make_error(command.error());
  return records::write_custom_command_compact(*command);
}
}  // namespace

void register_process_group(Registry& r) {
  r.async("start_llm_server",
          args(arg::path("modelPath"), arg::u16("port"), arg::opt_i32("gpuLayers"), arg::opt_u32("contextSize"),
               arg::opt_id("runtime")),
          [](Call& call, std::string model_path, std::uint16_t port, std::optional<std::int32_t> gpu_layers,
             std::optional<std::uint32_t> context_size, std::optional<std::string> runtime) -> Awaitable<Result<std::string>> {
            local_llm::ServerStartRequest request{std::move(model_path), port, gpu_layers, context_size,
                                                  runtime.value_or("llama-server")};
            const auto context = launch_context(call);
            auto& cell = local_llm::server_state();
            auto lock = cell.mutex.scoped();
            auto guard = co_await std::move(lock);
            auto op = local_llm::start_local_llm_server(cell.state, context, request);
            auto started = co_await std::move(op);
            if (!started) co_return make_error(started.error());
            local_llm::store_local_server_snapshot(cell.state.info);
            co_return reply::null();
          });

  r.async("stop_llm_server", args(), [](Call&) -> Awaitable<Result<std::string>> {
    auto& cell = local_llm::server_state();
    auto lock = cell.mutex.scoped();
    auto guard = co_await std::move(lock);
    auto stopped = local_llm::stop_local_llm_server(cell.state);
    if (!stopped) co_return make_error(stopped.error());
    co_return reply::null();
  });

  r.async("get_llm_server_info", args(), [](Call&) -> Awaitable<Result<std::string>> {
    auto& cell = local_llm::server_state();
    auto lock = cell.mutex.scoped();
    auto guard = co_await std::move(lock);
    co_return records::write_compact(cell.state.info);
  });

  r.async("get_llm_server_logs", args(), [](Call&) -> Awaitable<Result<std::string>> {
    auto& cell = local_llm::server_state();
    auto lock = cell.mutex.scoped();
    auto guard = co_await std::move(lock);
    std::vector<std::string> lines(cell.state.logs.begin(), cell.state.logs.end());
    co_return reply::text_list(lines);
  });

  // The lookups and file operations block briefly: blocking pool.
  r.async("get_llm_default_command",
          args(arg::path("modelPath"), arg::u16("port"), arg::opt_i32("gpuLayers"), arg::opt_u32("contextSize")),
          [](Call& call, std::string model_path, std::uint16_t port, std::optional<std::int32_t> gpu_layers,
             std::optional<std::uint32_t> context_size) -> Awaitable<Result<std::string>> {
            auto work = [model_path = std::move(model_path), port, gpu_layers, context_size] {
              return default_command(model_path, port, gpu_layers, context_size);
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("get_llm_custom_command", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = []() -> Result<std::string> {
      auto command = local_llm::load_custom_command();
      return command ? records::write_custom_command_compact(*command) : reply::null();
    };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.async("set_llm_custom_command", args(arg::command("exe"), arg::command_list("args")),
          [](Call& call, std::string exe, std::vector<std::string> arguments) -> Awaitable<Result<std::string>> {
            auto work = [command = local_llm::CustomCommand{std::move(exe), std::move(arguments)}]() -> Result<std::string> {
              if (auto saved = local_llm::save_custom_command(command); !saved) return make_error(saved.error());
              return reply::null();
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("clear_llm_custom_command", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = []() -> Result<std::string> {
      if (auto cleared = local_llm::clear_custom_command_file(); !cleared) return make_error(cleared.error());
      return reply::null();
    };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.sync("detect_gpu", args(), [](Call&) -> Result<std::string> { return gpu_reply(local_llm::detect_gpu()); });
  r.sync("get_gpu_info", args(), [](Call&) -> Result<std::string> { return gpu_reply(local_llm::get_gpu_info()); });
  r.async("start_tool", args(arg::id("toolId"), arg::opt_command("startCommand")),
          [](Call& call, std::string tool_id, std::optional<std::string> start_command) -> Awaitable<Result<std::string>> {
            auto op = local_llm::start_tool(call.runtime(), std::move(tool_id), std::move(start_command));
            auto started = co_await std::move(op);
            if (!started) co_return make_error(started.error());
            co_return reply::null();
          });
}

}  // namespace vantreel::commands
