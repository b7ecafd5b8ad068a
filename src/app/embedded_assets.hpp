#pragma once
// The front end built into the program: every file of the build output under its URL path
// ("/index.html", "/assets/index-….js"), stored as Brotli and decompressed on each request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::app {

struct AssetRecord {
  const char* key;
  const unsigned char* body;  // Brotli stream
  std::size_t body_size;
};

class EmbeddedAssetTable {
 public:
  // records must be sorted by key (the generator writes them so).
  EmbeddedAssetTable(std::span<const AssetRecord> records, std::span<const char* const> script_hashes);

  // The table generated from the front-end build.
  static const EmbeddedAssetTable& builtin();

  // The file's bytes, decompressed anew on every call; nothing for a key not in the table.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const AssetRecord> entries() const { return records_; }
  // "'sha256-…'" sources of the script files, main bundle first.
  std::vector<std::string> global_script_hashes() const;

  struct Served {
    std::string key;  // the key that answered
    std::vector<std::uint8_t> bytes;
    std::string content_type;
  };
  // Resolves a request path as the asset protocol does: trailing "/" dropped, percent-decoded,
  // empty path is "index.html", then the fallbacks ".html", "/index.html" and "index.html".
  std::optional<Served> resolve(std::string_view request_path) const;

 private:
  const AssetRecord* find(std::string_view key) const;
  std::span<const AssetRecord> records_;
  std::span<const char* const> script_hashes_;
};

std::string content_type_for(std::string_view path);
std::string percent_decode(std::string_view s);

namespace generated {
extern const AssetRecord kAssets[];
extern const std::size_t kAssetCount;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;
extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;
}  // namespace generated

}  // namespace vantreel::app
