#pragma once
// The directory of model providers and relays that the maker publishes: fetched anew on every
// call, the last good copy kept on disk, and nothing (the front end's built-in copy) when neither
// is usable.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vantreel::services {

// The maker's web API that serves the directory document.
inline constexpr std::string_view kDefaultDirectoryHost = "https://vantreel.app";
inline constexpr std::string_view kDirectoryPath = "/api/model-directory/index.json";
inline constexpr std::string_view kDirectoryUserAgent = "Vantreel/1.1";

struct ModelDirectoryOptions {
  std::string host = std::string(kDefaultDirectoryHost);  // scheme and host, no trailing slash
  std::chrono::milliseconds timeout{8000};
  std::filesystem::path cache_file;  // empty: default_directory_cache_file()
};

// <home>/.vantreel/cache/model-directory.json, or .vantreel/cache/model-directory.json (relative)
// when no home folder is known.
std::filesystem::path default_directory_cache_file();

// A document is usable when it is a JSON object whose "providers" and "relays" are arrays.
bool is_directory_document(const nlohmann::json& value);

class ModelDirectory {
 public:
  explicit ModelDirectory(ModelDirectoryOptions options = {});

  // Remote copy (cached on success), else the cached copy, else nothing. Blocking.
  std::optional<nlohmann::json> load() const;

  // The reply text: the document written compactly with object members in key order, or "null".
  std::string load_reply() const;

  const std::filesystem::path& cache_file() const { return options_.cache_file; }

 private:
  ModelDirectoryOptions options_;
};

}  // namespace vantreel::services
