// The local model server, GPU facts and launching tools as processes.
#include "commands/groups.hpp"

namespace vantreel::commands {

void register_process_group(Registry& r) {
  r.async_unavailable("start_llm_server", args(arg::text("modelPath"), arg::u16("port"), arg::opt_i32("gpuLayers"),
                                               arg::opt_u32("contextSize"), arg::opt_text("runtime")));
  r.async_unavailable("stop_llm_server", args());
  r.async_unavailable("get_llm_server_info", args());
  r.async_unavailable("get_llm_server_logs", args());
  r.async_unavailable("get_llm_default_command", args(arg::text("modelPath"), arg::u16("port"),
                                                      arg::opt_i32("gpuLayers"), arg::opt_u32("contextSize")));
  r.async_unavailable("get_llm_custom_command", args());
  r.async_unavailable("set_llm_custom_command", args(arg::text("exe"), arg::text_list("args")));
  r.async_unavailable("clear_llm_custom_command", args());
  r.sync_unavailable("detect_gpu", args());
  r.sync_unavailable("get_gpu_info", args());
  r.async_unavailable("start_tool", args(arg::text("toolId"), arg::opt_text("startCommand")));
}

}  // namespace vantreel::commands
