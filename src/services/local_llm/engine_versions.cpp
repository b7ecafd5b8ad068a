#include "services/local_llm/engine_versions.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "services/local_llm/source_ranking.hpp"
#include "services/local_llm/store_http.hpp"
#include "services/local_llm/store_names.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"

namespace vantreel::services::local_llm {

namespace {

std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

records::EngineVersionMap default_map() {
  return {{"llama-server", {std::string(kDefaultLlamaTag), std::string(kDefaultCuda), std::nullopt}}};
}

// A text member found by `pick` in a 2xx JSON answer, when it is a plain release name.
std::optional<std::string> member_of(long status, const std::string& body,
                                     const std::function<const nlohmann::json*(const nlohmann::json&)>& pick) {
  if (status < 200 || status > 299) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  const nlohmann::json* v = pick(j);
  if (!v || !v->is_string()) return std::nullopt;
  auto text = v->get<std::string>();
  if (!is_release_tag(text)) return std::nullopt;
  return text;
}

const nlohmann::json* at_key(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

records::EngineVersionMap EngineVersions::load() const {
  std::lock_guard lock(file_mutex());
  return load_locked();
}

records::EngineVersionMap EngineVersions::load_locked() const {
  auto loaded = records::load_engine_version_map(cache_file_);
  if (!loaded.loaded()) return default_map();
  return std::move(loaded).value_or_default();
}

void EngineVersions::save_locked(const records::EngineVersionMap& map) const {
  if (auto saved = write_file_atomic(cache_file_, records::write_engine_version_map(map), kPrivateFileMode); !saved)
    log::warnf(kStoreLogTarget, "[EngineVersions] Writing the version cache failed (non-fatal): {}", saved.error());
}

records::EngineVersionMap EngineVersions::latest() const {
  const std::vector<std::string> urls = {
      fmt::format("{}/repos/{}/releases/latest", origins_.github_api, kLlamaRepo),
      fmt::format("{}/pypi/vllm/json", origins_.pypi),
      fmt::format("{}/pypi/sglang/json", origins_.pypi),
  };
  std::vector<std::unique_ptr<StreamedGet>> gets;
  std::vector<StreamedGet*> raw;
  std::vector<std::string> bodies(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    GetRequest r;
    r.url = urls[i];
    r.headers = {fmt::format("User-Agent: {}", kApiUserAgent)};
    if (i == 0) r.headers.push_back("Accept: application/vnd.github+json");
    r.max_redirects = 10;
    r.timeout = timeout_;
    r.ca_file = origins_.ca_file;
    auto get = std::make_unique<StreamedGet>(std::move(r));
    std::string* body = &bodies[i];
    get->on_data = [body](std::string_view piece) {
      if (body->size() + piece.size() > 16 * 1024 * 1024) return false;
      body->append(piece);
      return true;
    };
    raw.push_back(get.get());
    gets.push_back(std::move(get));
  }
  auto outcomes = run_gets(raw);
  auto answer = [&](std::size_t i, const std::function<const nlohmann::json*(const nlohmann::json&)>& pick) {
    if (outcomes[i].end != GetEnd::Complete) return std::optional<std::string>();
    return member_of(outcomes[i].head.status, bodies[i], pick);
  };
  auto tag = answer(0, [](const nlohmann::json& j) { return at_key(j, "tag_name"); });
  auto pypi_version = [](const nlohmann::json& j) -> const nlohmann::json* {
    const nlohmann::json* info = at_key(j, "info");
    return info ? at_key(*info, "version") : nullptr;
  };
  auto vllm = answer(1, pypi_version);
  auto sglang = answer(2, pypi_version);

  // Read, lay over and write back as one step, so that a pick recorded meanwhile is not lost.
  std::lock_guard lock(file_mutex());
  auto map = load_locked();
  if (tag) {
    log::infof(kStoreLogTarget, "[EngineVersions] llama.cpp latest from GitHub: {}", *tag);
    map["llama-server"] = {*tag, std::string(kDefaultCuda), std::nullopt};
  }
  if (vllm) {
    log::infof(kStoreLogTarget, "[EngineVersions] vllm latest from PyPI: {}", *vllm);
    map["vllm"] = {*vllm, std::nullopt, std::nullopt};
  }
  if (sglang) {
    log::infof(kStoreLogTarget, "[EngineVersions] sglang latest from PyPI: {}", *sglang);
    map["sglang"] = {*sglang, std::nullopt, std::nullopt};
  }
  if (!map.empty()) save_locked(map);
  log::infof(kStoreLogTarget, "[EngineVersions] Final map has {} engines", map.size());
  return map;
}

void EngineVersions::persist_installed_engine(const std::string& engine, const std::string& version,
                                              const std::optional<std::string>& cuda) const {
  {
    std::lock_guard lock(file_mutex());
    auto map = load_locked();
    map[engine] = {version, cuda, std::nullopt};
    save_locked(map);
  }
  log::infof(kStoreLogTarget, "[EngineVersions] Persisted user-picked install: {}={} (cuda={})", engine, version,
             cuda ? fmt::format("Some(\"{}\")", *cuda) : std::string("None"));
}

}  // namespace vantreel::services::local_llm
