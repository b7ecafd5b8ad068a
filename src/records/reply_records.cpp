#include "records/reply_records.hpp"

namespace vantreel::records {

const RecordSchema& RecordDef<PingResult>::schema() {
  static const RecordSchema s = Record<PingResult>("PingResult")
                                    .field("success", &PingResult::success)
                                    .field("latency", &PingResult::latency)
                                    .field("url", &PingResult::url)
                                    .field("error", &PingResult::error).omit_unset()
                                    .field("status", &PingResult::status).omit_unset()
                                    .build();
  return s;
}

const RecordSchema& RecordDef<ModelTestResult>::schema() {
  static const RecordSchema s = Record<ModelTestResult>("ModelTestResult")
                                    .field("success", &ModelTestResult::success)
                                    .field("latency", &ModelTestResult::latency)
                                    .field("response", &ModelTestResult::response).omit_unset()
                                    .field("error", &ModelTestResult::error).omit_unset()
                                    .field("protocol", &ModelTestResult::protocol)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<SshTestResult>::schema() {
  static const RecordSchema s = Record<SshTestResult>("SshTestResult")
                                    .field("success", &SshTestResult::success)
                                    .field("message", &SshTestResult::message)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<LlmServerInfo>::schema() {
  static const RecordSchema s = Record<LlmServerInfo>("LlmServerInfo")
                                    .field("running", &LlmServerInfo::running)
                                    .field("port", &LlmServerInfo::port)
                                    .field("modelName", &LlmServerInfo::model_name)
                                    .field("pid", &LlmServerInfo::pid)
                                    .field("apiKey", &LlmServerInfo::api_key)
                                    .field("runtime", &LlmServerInfo::runtime)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<GpuInfo>::schema() {
  static const RecordSchema s = Record<GpuInfo>("GpuInfo")
                                    .field("gpuName", &GpuInfo::gpu_name)
                                    .field("gpuVramGb", &GpuInfo::gpu_vram_gb)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<SystemInfo>::schema() {
  static const RecordSchema s = Record<SystemInfo>("SystemInfo")
                                    .field("os", &SystemInfo::os)
                                    .field("arch", &SystemInfo::arch)
                                    .field("gpuName", &SystemInfo::gpu_name)
                                    .field("gpuVramGb", &SystemInfo::gpu_vram_gb)
                                    .field("hasGpu", &SystemInfo::has_gpu)
                                    .field("hasNvidiaGpu", &SystemInfo::has_nvidia_gpu)
                                    .field("hasAmdGpu", &SystemInfo::has_amd_gpu)
                                    .build();
  return s;
}

}  // namespace vantreel::records
