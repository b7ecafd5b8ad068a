#include "services/local_llm/engine_releases.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "services/local_llm/store_http.hpp"
#include "services/local_llm/store_names.hpp"

namespace vantreel::services::local_llm {

namespace {

std::uint64_t size_member(const nlohmann::json& asset) {
  auto it = asset.find("size");
  if (it == asset.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

std::optional<std::string> sha256_member(const nlohmann::json& asset) {
  auto it = asset.find("digest");
  if (it == asset.end() || !it->is_string()) return std::nullopt;
  std::string d = it->get<std::string>();
  if (d.rfind("sha256:", 0) != 0) return std::nullopt;
  d.erase(0, 7);
  std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (d.size() != 64 || d.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return d;
}

Result<TextAnswer> api_get(const StoreOrigins& origins, const std::string& path, std::chrono::milliseconds timeout) {
  GetRequest r;
  r.url = origins.github_api + path;
  r.headers = {fmt::format("User-Agent: {}", kApiUserAgent), "Accept: application/vnd.github+json"};
  r.max_redirects = 10;
  r.timeout = timeout;
  r.ca_file = origins.ca_file;
  return fetch_text(std::move(r), 32 * 1024 * 1024);
}

}  // namespace

std::vector<EngineReleaseOption> release_options_from(const std::string& releases_json, EnginePlatform platform) {
  std::vector<EngineReleaseOption> out;
  auto releases = nlohmann::json::parse(releases_json, nullptr, false);
  if (!releases.is_array()) return out;
  for (const auto& release : releases) {
    if (!release.is_object()) continue;
    std::optional<std::string> release_tag;
    if (auto t = release.find("tag_name"); t != release.end() && t->is_string()) release_tag = t->get<std::string>();
    auto assets = release.find("assets");
    if (assets == release.end() || !assets->is_array()) continue;
    for (const auto& asset : *assets) {
      if (!asset.is_object()) continue;
      auto n = asset.find("name");
      if (n == asset.end() || !n->is_string()) continue;
      std::string name = n->get<std::string>();
      std::string tag, cuda;
      if (platform == EnginePlatform::Windows) {
        auto parsed = parse_cuda_asset_name(name);
        if (!parsed) continue;
        tag = parsed->first;
        cuda = parsed->second;
      } else {
        auto parsed = parse_linux_asset_name(name);
        if (!parsed) continue;
        tag = parsed->first;
      }
      if (tag.empty()) {
        if (!release_tag) continue;
        tag = *release_tag;
      }
      // Only names the installer will accept are offered.
      if (!is_release_tag(tag) || (!cuda.empty() && !is_cuda_version(cuda))) continue;
      out.push_back({tag, cuda, name, size_member(asset)});
    }
  }
  return out;
}

std::vector<ReleaseAsset> release_assets_from(const std::string& release_json) {
  std::vector<ReleaseAsset> out;
  auto release = nlohmann::json::parse(release_json, nullptr, false);
  if (!release.is_object()) return out;
  auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) return out;
  for (const auto& asset : *assets) {
    if (!asset.is_object()) continue;
    auto n = asset.find("name");
    if (n == asset.end() || !n->is_string()) continue;
    out.push_back({n->get<std::string>(), size_member(asset), sha256_member(asset)});
  }
  return out;
}

std::vector<EngineReleaseOption> EngineReleases::list_options(const std::string& runtime,
                                                              std::optional<std::uint64_t> top_n,
                                                              EnginePlatform platform) const {
  if (runtime != "llama-server") return {};
  std::uint64_t n = top_n.value_or(10);
  std::uint64_t per_page = n == 0 ? 1 : std::min<std::uint64_t>(n, 30);
  auto answer = api_get(origins_, fmt::format("/repos/{}/releases?per_page={}", "ggml-org/llama.cpp", per_page), timeout_);
  if (!answer || answer->status < 200 || answer->status > 299) return {};
  return release_options_from(answer->body, platform);
}

std::optional<std::vector<ReleaseAsset>> EngineReleases::assets_of(const std::string& tag) const {
  if (!is_release_tag(tag)) return std::nullopt;
  auto answer = api_get(origins_, fmt::format("/repos/{}/releases/tags/{}", "ggml-org/llama.cpp", tag), timeout_);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto j = nlohmann::json::parse(answer->body, nullptr, false);
  if (!j.is_object() || !j.contains("assets")) return std::nullopt;
  return release_assets_from(answer->body);
}

std::string release_options_json(const std::vector<EngineReleaseOption>& options) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& o : options)
    arr.push_back({{"tag", o.tag}, {"cudaVersion", o.cuda_version}, {"assetName", o.asset_name}, {"sizeBytes", o.size_bytes}});
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantreel::services::local_llm
