#pragma once
// What the GitHub REST API tells of llama.cpp releases: the build options of recent releases for
// this platform (`list_engine_release_options`), and the assets of one release with their SHA-256
// digests, which the installer checks downloads against. Always asked of the API's own origin,
// never through a download proxy. Never fails: an unusable answer is an empty list or none.
// Blocking.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/local_llm/engine_names.hpp"
#include "services/local_llm/store_origins.hpp"

namespace vantreel::services::local_llm {

struct ReleaseAsset {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // lower-case hex, from "digest": "sha256:..."
};

// Options from a release-list document (a JSON array), for `platform`.
std::vector<EngineReleaseOption> release_options_from(const std::string& releases_json, EnginePlatform platform);
// The assets of a release document (a JSON object with "assets").
std::vector<ReleaseAsset> release_assets_from(const std::string& release_json);

class EngineReleases {
 public:
  explicit EngineReleases(StoreOrigins origins, std::chrono::milliseconds timeout = std::chrono::seconds(8))
      : origins_(std::move(origins)), timeout_(timeout) {}

  // Empty for any runtime but "llama-server"; topN: releases asked for (10 when none, 1..30).
  std::vector<EngineReleaseOption> list_options(const std::string& runtime, std::optional<std::uint64_t> top_n,
                                                EnginePlatform platform = running_engine_platform()) const;
  // The assets of the release `tag`; none when the API gives no usable answer.
  std::optional<std::vector<ReleaseAsset>> assets_of(const std::string& tag) const;

 private:
  StoreOrigins origins_;
  std::chrono::milliseconds timeout_;
};

std::string release_options_json(const std::vector<EngineReleaseOption>& options);

}  // namespace vantreel::services::local_llm
