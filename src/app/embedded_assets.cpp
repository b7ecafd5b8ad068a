#include "app/embedded_assets.hpp"

#include "utils/hex.hpp"
#include "utils/log.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace vantreel::app {

namespace {
constexpr std::string_view kTarget = "vantreel_core::app::embedded_assets";

std::optional<std::vector<std::uint8_t>> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::uint8_t buf[4096];
  const std::uint8_t* next_in = data;
  std::size_t avail_in = size;
  BrotliDecoderResult res;
  do {
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
  } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
           (res == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in > 0));
  BrotliDecoderDestroyInstance(st);
  if (res != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const AssetRecord> records, std::span<const char* const> script_hashes)
    : records_(records), script_hashes_(script_hashes) {}

const EmbeddedAssetTable& EmbeddedAssetTable::builtin() {
  static const EmbeddedAssetTable table(std::span(generated::kAssets, generated::kAssetCount),
                                        std::span(generated::kScriptHashes, generated::kScriptHashCount));
  return table;
}

const AssetRecord* EmbeddedAssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(records_.begin(), records_.end(), key,
                             [](const AssetRecord& r, std::string_view k) { return std::string_view(r.key) < k; });
  if (it == records_.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
  const AssetRecord* r = find(key);
  if (!r) return std::nullopt;
  return brotli_decompress(r->body, r->body_size);
}

std::vector<std::string> EmbeddedAssetTable::global_script_hashes() const {
  return {script_hashes_.begin(), script_hashes_.end()};
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex::digit_value(s[i + 1]), lo = hex::digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<EmbeddedAssetTable::Served> EmbeddedAssetTable::resolve(std::string_view request_path) const {
  std::string_view p = request_path;
  if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::string key = "/" + path;

  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (i > 0) log::debug(kTarget, "[Assets] " + candidates[i - 1] + " not found, trying " + candidates[i]);
    if (auto bytes = get(candidates[i])) return Served{candidates[i], std::move(*bytes), content_type_for(candidates[i])};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},           {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},          {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},           {".wasm", "application/wasm"},
      {".txt", "text/plain"},        {".md", "text/markdown"},       {".map", "application/json"},
  };
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto& [ext, type] : kTypes)
    if (ends_with(lower, ext)) return std::string(type);
  return "application/octet-stream";
}

}  // namespace vantreel::app
