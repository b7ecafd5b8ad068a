#pragma once
// `get_local_engine_status`: the three engines, in the order llama-server, vllm, sglang, with what
// is installed and the newest versions of the version map. Only llama-server is ever detected, and
// only when no runtime or "llama-server" is asked for.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/engine_version.hpp"

namespace vantreel::services::local_llm {

// {"engines":[...]} with every object's keys in ascending order.
std::string engine_status_json(const records::EngineVersionMap& versions, const std::optional<std::string>& runtime,
                               const std::filesystem::path& data_dir,
                               const std::function<std::optional<std::filesystem::path>()>& find_llama_server);

}  // namespace vantreel::services::local_llm
