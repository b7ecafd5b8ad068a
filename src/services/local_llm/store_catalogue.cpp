#include "services/local_llm/store_catalogue.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "services/local_llm/source_ranking.hpp"
#include "services/local_llm/store_http.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::local_llm {

namespace {

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

// The catalogue when the text is a non-empty JSON array (nothing but whitespace after it).
std::optional<nlohmann::json> usable(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array() || j.empty()) return std::nullopt;
  return j;
}

std::string reply_of(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

std::filesystem::path store_cache_file(std::string_view name) {
  auto home = platform::home_dir();
  std::filesystem::path base = home ? *home : std::filesystem::path();
  return base / ".vantreel" / "cache" / std::string(name);
}

std::string StoreCatalogue::get_store_models() const {
  GetRequest request;
  request.url = origins_.maker + "/api/store/models.json";
  request.headers = {fmt::format("User-Agent: {}", kDownloadUserAgent)};
  request.max_redirects = 10;
  request.timeout = timeout_;
  request.ca_file = origins_.ca_file;
  if (auto answer = fetch_text(std::move(request)); answer && answer->status >= 200 && answer->status <= 299) {
    std::string text = utf8::to_valid(answer->body);
    if (auto catalogue = usable(text)) {
      {
        std::lock_guard lock(cache_mutex());
        if (auto saved = write_file_atomic(cache_file_, text, kPrivateFileMode); !saved)
          log::warnf(kStoreLogTarget, "[ModelStore] Writing the catalogue cache failed (non-fatal): {}", saved.error());
      }
      log::infof(kStoreLogTarget, "[ModelStore] Loaded {} models from remote", catalogue->size());
      return reply_of(*catalogue);
    }
  }
  std::optional<std::string> cached;
  {
    std::lock_guard lock(cache_mutex());
    if (auto text = read_file(cache_file_)) cached = std::move(*text);
  }
  if (cached)
    if (auto catalogue = usable(*cached)) {
      log::infof(kStoreLogTarget, "[ModelStore] Loaded {} models from cache", catalogue->size());
      return reply_of(*catalogue);
    }
  log::warn(kStoreLogTarget, "[ModelStore] No models available from remote or cache");
  return "[]";
}

}  // namespace vantreel::services::local_llm
