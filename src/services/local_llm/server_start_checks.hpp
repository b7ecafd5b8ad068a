#pragma once
// What a llama-server start checks around the spawn: that the model is a GGUF file before it, that
// the internal port is free, whether the started server answers its health check, and what the
// output of a server that ended during its start says of the reason.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::local_llm {

inline constexpr std::string_view kGgufMagic = "GGUF";

// "Model file not found: {}" when nothing is at the path; "Not a GGUF file: {}" for a folder, a
// device, an empty file or one whose first four bytes are not the GGUF magic. The path as given.
Result<void> check_gguf_file(std::string_view model_path);

// "port {} is in use by another process" when 127.0.0.1:port cannot be bound.
Result<void> check_port_free(std::uint16_t port);

// Whether 127.0.0.1:port answers GET /health with 200 within `limit` (llama-server answers 503
// while it loads its model). Never throws; any failure is false.
Awaitable<bool> health_answered(std::uint16_t port, std::chrono::milliseconds limit);

// The reason given by the last output lines of a server that ended during its start: the first
// and the last line that speak of an error or a failure ("failed to read magic", "exiting due to
// model loading error"), else its last line, followed by how it ended ("exit status: 1").
std::string start_failure_reason(const std::vector<std::string>& tail, std::string_view outcome);

}  // namespace vantreel::services::local_llm
