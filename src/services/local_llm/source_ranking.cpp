#include "services/local_llm/source_ranking.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "services/curl_handles.hpp"
#include "services/local_llm/store_http.hpp"
#include "services/local_llm/store_names.hpp"
#include "utils/log.hpp"

namespace vantreel::services::local_llm {

namespace {

using Clock = std::chrono::steady_clock;

enum class Variant { Model, Engine };

struct Probe {
  std::string label;
  std::string url;
  std::uint64_t bytes = 0;
  Clock::time_point start;
  double seconds = 0;
  double speed = 0;
};

// Probes every place at once; each probe's result lands in its own entry.
void run_probes(std::vector<Probe>& probes, Variant variant, const ProbeSettings& settings) {
  auto now = [&] { return settings.clock ? settings.clock() : Clock::now(); };
  std::vector<std::unique_ptr<StreamedGet>> gets;
  std::vector<StreamedGet*> raw;
  for (auto& p : probes) {
    GetRequest r;
    r.url = p.url;
    r.headers = {fmt::format("User-Agent: {}", kDownloadUserAgent)};
    r.max_redirects = variant == Variant::Model ? 5 : 10;
    r.timeout = variant == Variant::Model ? settings.model_timeout : settings.engine_timeout;
    r.ca_file = settings.ca_file;
    auto get = std::make_unique<StreamedGet>(std::move(r));
    Probe* probe = &p;
    get->on_head = [](const ResponseHead& head) { return head.status >= 200 && head.status <= 299; };
    get->on_data = [probe, variant, &settings, now](std::string_view piece) {
      if (variant == Variant::Model) {
        if (now() - probe->start >= settings.window) return false;
        probe->bytes += piece.size();
        return true;
      }
      probe->bytes += piece.size();
      auto whole = std::chrono::duration_cast<std::chrono::seconds>(now() - probe->start);
      return whole < std::chrono::duration_cast<std::chrono::seconds>(settings.window);
    };
    raw.push_back(get.get());
    gets.push_back(std::move(get));
  }
  for (auto& p : probes) p.start = now();
  run_gets(raw);
  for (auto& p : probes) {
    p.seconds = std::chrono::duration<double>(now() - p.start).count();
    p.speed = p.seconds > 0 ? static_cast<double>(p.bytes) / p.seconds : 0;
  }
}

template <class T>
std::vector<T> keep_fastest(std::vector<T> speeds) {
  std::erase_if(speeds, [](const T& s) { return !(s.bytes_per_second > 0); });
  std::stable_sort(speeds.begin(), speeds.end(),
                   [](const T& a, const T& b) { return a.bytes_per_second > b.bytes_per_second; });
  return speeds;
}

}  // namespace

std::vector<DownloadSource> model_source_urls(const StoreOrigins& origins, std::string_view repo,
                                              std::string_view file) {
  std::string r = percent_encode_path(repo);
  std::string f = percent_encode_path(file);
  return {
      {"HuggingFace", fmt::format("{}/{}/resolve/main/{}", origins.huggingface, r, f)},
      {"HF-Mirror", fmt::format("{}/{}/resolve/main/{}", origins.hf_mirror, r, f)},
      {"ModelScope", fmt::format("{}/models/{}/resolve/master/{}", origins.modelscope, r, f)},
  };
}

std::vector<std::string> engine_asset_urls(const StoreOrigins& origins, std::string_view tag) {
  std::string direct = fmt::format("{}/ggml-org/llama.cpp/releases/download/{}", origins.github, percent_encode_path(tag));
  std::vector<std::string> out{direct};
  for (const auto& proxy : origins.github_proxies) out.push_back(fmt::format("{}/{}", proxy, direct));
  return out;
}

std::string source_label(std::size_t index, const std::string& base) {
  if (index == 0) return "GitHub";
  ensure_curl_global();
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    return fmt::format("Mirror-{}", index);
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
    curl_free(host);
    return "unknown";
  }
  std::string label(host);
  curl_free(host);
  return label;
}

std::vector<SourceSpeed> order_by_speed(std::vector<SourceSpeed> speeds) { return keep_fastest(std::move(speeds)); }
std::vector<MirrorSpeed> order_by_speed(std::vector<MirrorSpeed> speeds) { return keep_fastest(std::move(speeds)); }

std::vector<SourceSpeed> rank_model_sources(const std::vector<DownloadSource>& sources, std::string_view name,
                                            std::uint32_t shard_count, const ProbeSettings& settings) {
  log::infof(kStoreLogTarget, "[ModelStore] Speed testing {} sources for {} ({} shard{})...", sources.size(), name,
             shard_count, shard_count >= 2 ? "s" : "");
  std::vector<Probe> probes;
  for (const auto& s : sources) probes.push_back({s.label, s.url});
  run_probes(probes, Variant::Model, settings);
  std::vector<SourceSpeed> measured;
  for (const auto& p : probes) {
    log::infof(kStoreLogTarget, "[ModelStore] Speed test {}: {:.0f} KB/s ({:.0f} KB in {:.1f}s)", p.label,
               p.speed / 1024, static_cast<double>(p.bytes) / 1024, p.seconds);
    measured.push_back({p.label, p.speed});
  }
  auto ranked = order_by_speed(std::move(measured));
  if (ranked.empty()) {
    log::warnf(kStoreLogTarget,
               "[ModelStore] Speed test got no signal in 5s for {} — falling back to default source order", name);
    for (const auto& s : sources) ranked.push_back({s.label, 0});
    return ranked;
  }
  log::infof(kStoreLogTarget, "[ModelStore] Fastest source: {} ({:.0f} KB/s)", ranked.front().label,
             ranked.front().bytes_per_second / 1024);
  return ranked;
}

std::vector<MirrorSpeed> rank_engine_mirrors(const std::vector<std::string>& bases, std::string_view asset,
                                             const ProbeSettings& settings) {
  log::infof(kStoreLogTarget, "[LlamaDownloader] Speed testing {} mirrors for {}...", bases.size(), asset);
  std::vector<Probe> probes;
  for (std::size_t i = 0; i < bases.size(); ++i)
    probes.push_back({source_label(i, bases[i]), fmt::format("{}/{}", bases[i], percent_encode_path(asset))});
  run_probes(probes, Variant::Engine, settings);
  std::vector<MirrorSpeed> measured;
  for (const auto& p : probes) {
    log::infof(kStoreLogTarget, "[LlamaDownloader] Speed test {}: {:.0f} KB/s ({} KB in {:.1f}s)", p.label,
               p.speed / 1024, p.bytes / 1024, p.seconds);
    measured.push_back({p.label, p.url, p.speed});
  }
  auto ranked = order_by_speed(std::move(measured));
  if (!ranked.empty())
    log::infof(kStoreLogTarget, "[LlamaDownloader] Fastest: {} ({:.0f} KB/s)", ranked.front().label,
               ranked.front().bytes_per_second / 1024);
  return ranked;
}

}  // namespace vantreel::services::local_llm
