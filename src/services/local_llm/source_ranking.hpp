#pragma once
// The places a model file or an engine build can come from, the speed probe of one place and
// the rankings built on it. A probe reads the start of the real file for a short window and
// throws the bytes away; all places of one ranking are probed at once. Nothing here fails: a
// place that cannot be reached is measured at 0 and left out of the ranking. Blocking.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/local_llm/store_origins.hpp"

namespace vantreel::services::local_llm {

inline constexpr std::string_view kStoreLogTarget = "vantreel_core::services::local_llm::model_store";

struct DownloadSource {
  std::string label;  // "HuggingFace", "HF-Mirror" or "ModelScope"
  std::string url;
};

struct SourceSpeed {
  std::string label;
  double bytes_per_second = 0;
};

struct MirrorSpeed {
  std::string label;
  std::string url;
  double bytes_per_second = 0;
};

struct ProbeSettings {
  std::chrono::milliseconds window{5000};          // how long a probe reads
  std::chrono::milliseconds model_timeout{15000};  // whole probe of a model source
  std::chrono::milliseconds engine_timeout{10000}; // whole probe of an engine mirror
  std::function<std::chrono::steady_clock::time_point()> clock;  // empty: the steady clock
  std::filesystem::path ca_file;
};

// The three sources of one file, in the default order; repo and file are percent-encoded into
// the path (callers have checked them with check_model_request).
std::vector<DownloadSource> model_source_urls(const StoreOrigins& origins, std::string_view repo,
                                              std::string_view file);
// The seven download bases of a release tag: the direct one, then each proxy with the direct URL
// appended.
std::vector<std::string> engine_asset_urls(const StoreOrigins& origins, std::string_view tag);
// "GitHub" for index 0, else the base's host, "unknown" without a host, "Mirror-N" when unparsable.
std::string source_label(std::size_t index, const std::string& base);

// Keeps the entries faster than 0, fastest first; equal speeds keep their order.
std::vector<SourceSpeed> order_by_speed(std::vector<SourceSpeed> speeds);
std::vector<MirrorSpeed> order_by_speed(std::vector<MirrorSpeed> speeds);

// Probes every source at once. Never empty for a non-empty list: with no signal at all, every
// source in the given order at speed 0.
std::vector<SourceSpeed> rank_model_sources(const std::vector<DownloadSource>& sources, std::string_view name,
                                            std::uint32_t shard_count, const ProbeSettings& settings = {});
// Probes base + "/" + asset for every base at once; only the mirrors that delivered, fastest first.
std::vector<MirrorSpeed> rank_engine_mirrors(const std::vector<std::string>& bases, std::string_view asset,
                                             const ProbeSettings& settings = {});

}  // namespace vantreel::services::local_llm
