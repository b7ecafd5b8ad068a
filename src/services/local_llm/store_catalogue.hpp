#pragma once
// `get_store_models`: the maker's model catalogue (a non-empty JSON array, its elements handed on
// untouched), with the last usable answer kept in "cache/store-models.json" of the data folder as
// a fallback. Never fails: an unusable answer and an unusable cache give an empty array. The cache
// is replaced atomically, one writer at a time. Blocking.
#include <chrono>
#include <filesystem>
#include <string>

#include "services/local_llm/store_origins.hpp"

namespace vantreel::services::local_llm {

class StoreCatalogue {
 public:
  StoreCatalogue(StoreOrigins origins, std::filesystem::path cache_file,
                 std::chrono::milliseconds timeout = std::chrono::seconds(8))
      : origins_(std::move(origins)), cache_file_(std::move(cache_file)), timeout_(timeout) {}

  // The reply: a JSON array text.
  std::string get_store_models() const;

 private:
  StoreOrigins origins_;
  std::filesystem::path cache_file_;
  std::chrono::milliseconds timeout_;
};

// <home>/.vantreel/cache/<name>, relative to the working folder without a home folder.
std::filesystem::path store_cache_file(std::string_view name);

}  // namespace vantreel::services::local_llm
