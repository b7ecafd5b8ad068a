#include "utils/platform/video_adapters.hpp"

#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::platform {

std::optional<VideoAdapterList> list_video_adapters(std::chrono::milliseconds limit) {
  SpawnOptions o;
  o.program = "wmic";
  o.args = {"path", "win32_VideoController", "get", "Name,AdapterRAM", "/format:csv"};
  RunLimits limits;
  limits.timeout = limit;
  auto out = run_process(o, limits);
  if (!out || out->timed_out) return std::nullopt;
  // The exit code is not looked at: wmic's output is read whatever it says.
  VideoAdapterList list;
  list.raw = utf8_lossy(out->stdout_data);
  list.adapters = parse_wmic_video_controllers(list.raw);
  return list;
}

std::optional<VideoAdapterList> drm_video_adapters(const std::filesystem::path&, const std::vector<std::filesystem::path>&) {
  return std::nullopt;
}

}  // namespace vantreel::platform
