#include "services/model_directory.hpp"

#include <nlohmann/json.hpp>

#include "services/model_http.hpp"
#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/log.hpp"

namespace vantreel::services {

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::model_directory";

std::optional<nlohmann::json> parse_document(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !is_directory_document(value)) return std::nullopt;
  return value;
}

}  // namespace

bool is_directory_document(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto providers = value.find("providers");
  auto relays = value.find("relays");
  return providers != value.end() && providers->is_array() && relays != value.end() && relays->is_array();
}

std::filesystem::path default_directory_cache_file() {
  // Beside the data folder's other files when the home folder is known; without one the path is
  // relative to the working folder (the data folder's TMPDIR fallbacks do not apply here).
  std::filesystem::path base = std::filesystem::path(".vantreel");
  if (auto home = platform::home_dir()) base = *home / ".vantreel";
  return base / "cache" / "model-directory.json";
}

ModelDirectory::ModelDirectory(ModelDirectoryOptions options) : options_(std::move(options)) {
  if (options_.cache_file.empty()) options_.cache_file = default_directory_cache_file();
}

std::optional<nlohmann::json> ModelDirectory::load() const {
  HttpExchange req;
  req.method = "GET";
  req.url = options_.host + std::string(kDirectoryPath);
  req.timeout = options_.timeout;
  req.headers.emplace_back("User-Agent", std::string(kDirectoryUserAgent));
  auto answer = http_exchange(req);
  if (answer && answer->status >= 200 && answer->status <= 299 && answer->body_complete) {
    if (auto doc = parse_document(answer->body)) {
      // The cache is a convenience: a failed write changes nothing about the reply.
      (void)write_file_atomic(options_.cache_file, answer->body, kPrivateFileMode);
      log::info(kTarget, "[ModelDirectory] Loaded from remote");
      return doc;
    }
  }
  if (auto text = read_file(options_.cache_file)) {
    if (auto doc = parse_document(*text)) {
      log::info(kTarget, "[ModelDirectory] Loaded from disk cache");
      return doc;
    }
  }
  log::warn(kTarget, "[ModelDirectory] Remote + cache miss; signalling frontend bundled fallback");
  return std::nullopt;
}

std::string ModelDirectory::load_reply() const {
  auto doc = load();
  if (!doc) return "null";
  return doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantreel::services
