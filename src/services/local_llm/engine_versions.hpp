#pragma once
// The newest release of each local engine ("llama-server" from GitHub, "vllm" and "sglang" from
// PyPI) laid over "cache/engine-versions.json", and the user's pick of a llama-server build. The
// file is the only state; every call asks the network again, and a failed query leaves that
// engine's cached value. A tag or version from the network is taken only when it is a plain
// release name. Writes are atomic and one at a time. Blocking.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "records/engine_version.hpp"
#include "services/local_llm/store_origins.hpp"

namespace vantreel::services::local_llm {

inline constexpr std::string_view kDefaultLlamaTag = "b8999";
inline constexpr std::string_view kDefaultCuda = "13.1";
inline constexpr std::string_view kLlamaRepo = "ggml-org/llama.cpp";

class EngineVersions {
 public:
  EngineVersions(StoreOrigins origins, std::filesystem::path cache_file,
                 std::chrono::milliseconds timeout = std::chrono::seconds(6))
      : origins_(std::move(origins)), cache_file_(std::move(cache_file)), timeout_(timeout) {}

  // The file's map, or the default map (llama-server b8999, CUDA 13.1) when missing or unusable.
  records::EngineVersionMap load() const;
  // Queries the three sources at once, lays their answers over the file's map, saves and answers it.
  records::EngineVersionMap latest() const;
  void persist_installed_engine(const std::string& engine, const std::string& version,
                                const std::optional<std::string>& cuda) const;

 private:
  // The caller holds the file's mutex.
  records::EngineVersionMap load_locked() const;
  void save_locked(const records::EngineVersionMap& map) const;

  StoreOrigins origins_;
  std::filesystem::path cache_file_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vantreel::services::local_llm
