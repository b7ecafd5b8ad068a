#include "services/local_llm/gpu_detection.hpp"

#include "services/local_llm/launch_command.hpp"
#include "services/local_llm/model_settings.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"
#include "utils/utf8.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vantreel::services::local_llm {

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::local_llm::gpu";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// A decimal floating-point number taking the whole text; anything else is 0.
double parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out.append(to);
  }
  out.append(s, at);
  s = std::move(out);
}

double round_one_decimal(double v) { return std::round(v * 10) / 10; }

void cache_gpu(const GpuInfo& gpu) {
  auto saved = update_model_settings([&](ModelSettings& s) {
    s.gpu_name = gpu.gpu_name;
    s.gpu_vram_gb = gpu.gpu_vram_gb;
  });
  if (!saved) log::warnf(kTarget, "[GPU] could not cache the detected GPU: {}", saved.error());
}

std::optional<GpuInfo> detect_nvidia(std::chrono::milliseconds limit) {
  auto out = run_gpu_tool("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"}, limit);
  if (!out) return std::nullopt;
  log::infof(kTarget, "[GPU] nvidia-smi output: {}", utf8::trim(*out));
  auto gpu = parse_nvidia_smi(*out);
  if (gpu) log::infof(kTarget, "[GPU] nvidia-smi aggregated: {} ({:.1f} GB total VRAM)", gpu->gpu_name, gpu->gpu_vram_gb);
  return gpu;
}

std::optional<GpuInfo> detect_amd(std::chrono::milliseconds limit) {
  auto out = run_gpu_tool("rocm-smi", {"--showmeminfo", "vram", "--showname", "--csv"}, limit);
  if (!out) return std::nullopt;
  return parse_rocm_smi(*out);
}

std::optional<GpuInfo> detect_adapter(const GpuProbe& probe) {
  if (!probe.adapters) return std::nullopt;
  auto list = probe.adapters(probe.tool_limit);
  if (!list) return std::nullopt;
  log::infof(kTarget, "[GPU] display adapters: {}", utf8::trim(list->raw));
  auto gpu = pick_video_adapter(list->adapters);
  if (gpu) log::infof(kTarget, "[GPU] display adapter detected: {} ({:.1f} GB VRAM)", gpu->gpu_name, gpu->gpu_vram_gb);
  return gpu;
}

}  // namespace

std::string shorten_gpu_name(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"NVIDIA GeForce ", ""},
      {"NVIDIA RTX ", "RTX "},
      {"NVIDIA Tesla ", "Tesla "},
      {"NVIDIA ", ""},
      {"AMD Radeon RX ", "RX "},
      {"AMD Radeon PRO ", "Radeon PRO "},
      {"AMD Radeon ", ""},
      {"Intel(R) Arc\u2122 ", "Arc "},
      {"Intel(R) Data Center GPU ", "Intel DC-GPU "},
      {"Intel(R) ", "Intel "},
      {"Apple ", ""},
      {"Moore Threads ", ""},
      {"Iluvatar CoreX ", ""},
      {"Cambricon ", ""},
      {"Biren ", ""},
      {"KunlunXin ", ""},
      {"(TM)", ""},
      {"(R)", ""},
      {"  ", " "},  // one pass: three blanks become two
  };
  std::string s(name);
  for (auto [from, to] : kSteps) replace_all(s, from, to);
  return std::string(utf8::trim(s));
}

double mib_to_gb(double mib) { return round_one_decimal(mib / 1024); }

std::optional<GpuInfo> parse_nvidia_smi(std::string_view csv) {
  double total = 0;
  std::vector<std::string> names;
  for (auto raw : lines_of(csv)) {
    auto line = utf8::trim(raw);
    if (line.empty()) continue;
    auto fields = split_trimmed_lines(line, ',');
    if (fields.size() < 2) continue;
    double mib = parse_number(fields[1]);
    if (!(mib > 0)) continue;
    total += mib;
    names.push_back(shorten_gpu_name(fields[0]));
  }
  if (names.empty() || !(total > 0)) return std::nullopt;
  GpuInfo gpu;
  gpu.gpu_vram_gb = mib_to_gb(total);
  bool all_same = std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == names.front(); });
  if (names.size() == 1) {
    gpu.gpu_name = names.front();
  } else if (all_same) {
    gpu.gpu_name = fmt::format("{} \u00d7{}", names.front(), names.size());
  } else {
    gpu.gpu_name = fmt::format("{}", fmt::join(names, " + "));
  }
  return gpu;
}

std::optional<GpuInfo> parse_rocm_smi(std::string_view csv) {
  auto lines = lines_of(csv);
  for (std::size_t i = 1; i < lines.size(); ++i) {  // the first line is the header
    auto fields = split_trimmed_lines(lines[i], ',');
    if (fields.size() < 3) continue;
    double mib = parse_number(fields[2]);
    if (mib > 0) return GpuInfo{shorten_gpu_name(fields[1]), mib_to_gb(mib)};
  }
  return std::nullopt;
}

std::optional<GpuInfo> pick_video_adapter(const std::vector<platform::VideoAdapter>& adapters) {
  const platform::VideoAdapter* best = nullptr;
  for (const auto& a : adapters)
    if (a.memory_bytes > (best ? best->memory_bytes : 0)) best = &a;
  if (!best) return std::nullopt;
  return GpuInfo{shorten_gpu_name(best->name),
                 round_one_decimal(static_cast<double>(best->memory_bytes) / (1024.0 * 1024.0 * 1024.0))};
}

std::optional<std::string> run_gpu_tool(std::string_view program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit) {
  platform::SpawnOptions o;
  o.program = std::string(program);
  o.args = args;
  o.stderr_mode = platform::Stdio::Null;
  platform::RunLimits limits;
  limits.timeout = limit;
  limits.kill_grace = std::chrono::milliseconds(500);
  auto out = platform::run_process(o, limits);
  if (!out) return std::nullopt;
  if (out->timed_out) {
    log::warnf(kTarget, "[GPU] {} did not answer within {} ms; stopped", program, limit.count());
    return std::nullopt;
  }
  if (!out->status.success()) return std::nullopt;
  return platform::utf8_lossy(out->stdout_data);
}

std::optional<GpuInfo> detect_gpu(const GpuProbe& probe) {
  auto gpu = detect_nvidia(probe.tool_limit);
  if (!gpu) gpu = detect_amd(probe.tool_limit);
  if (!gpu) gpu = detect_adapter(probe);
  if (gpu) cache_gpu(*gpu);
  return gpu;
}

std::optional<GpuInfo> get_gpu_info() {
  auto s = load_model_settings();
  if (!s.gpu_name || s.gpu_name->empty() || !s.gpu_vram_gb) return std::nullopt;
  return GpuInfo{*s.gpu_name, *s.gpu_vram_gb};
}

}  // namespace vantreel::services::local_llm
