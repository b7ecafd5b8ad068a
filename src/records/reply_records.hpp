#pragma once
// Records that exist only as IPC replies; written compact, never read back by the program.
#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.hpp"

namespace vantreel::records {

// Probe replies leave unset optional keys out. A ping that got an HTTP answer also carries its
// status, so the page can tell a refused key or a wrong path from a working endpoint.
struct PingResult {
  bool success = false;
  double latency = 0;  // milliseconds
  std::string url;
  std::optional<std::string> error;
  std::optional<std::uint32_t> status;
};

struct ModelTestResult {
  bool success = false;
  double latency = 0;  // milliseconds
  std::optional<std::string> response;
  std::optional<std::string> error;
  std::string protocol;
};

struct SshTestResult {
  bool success = false;
  std::string message;
};

// Status replies write every key, null for an unset value.
struct LlmServerInfo {
  bool running = false;
  std::uint16_t port = 0;
  std::string model_name;
  std::optional<std::uint32_t> pid;
  std::string api_key;
  std::string runtime;
};

// A detected GPU: its display name and memory in GB (one decimal).
struct GpuInfo {
  std::string gpu_name;
  double gpu_vram_gb = 0;

  bool operator==(const GpuInfo&) const = default;
};

struct SystemInfo {
  std::string os;
  std::string arch;
  std::optional<std::string> gpu_name;
  std::optional<double> gpu_vram_gb;
  bool has_gpu = false;
  bool has_nvidia_gpu = false;
  bool has_amd_gpu = false;
};

template <>
struct RecordDef<PingResult> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<ModelTestResult> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<SshTestResult> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<LlmServerInfo> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<GpuInfo> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<SystemInfo> {
  static const RecordSchema& schema();
};

}  // namespace vantreel::records
