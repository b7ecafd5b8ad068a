#include "services/local_llm/engine_names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "services/local_llm/store_names.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::local_llm {

namespace {

namespace fs = std::filesystem;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// ASCII lower-casing: the vendor words are ASCII, so no other letter can make a match.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void erase_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what)) s.erase(at, what.size());
}

}  // namespace

EnginePlatform running_engine_platform() {
#ifdef _WIN32
  return EnginePlatform::Windows;
#else
  return EnginePlatform::Linux;
#endif
}

std::string classify_gpu_vendor(std::string_view gpu_name) {
  std::string n = lower(gpu_name);
  for (std::string_view word : {"rtx", "gtx", "tesla", "quadro", "titan", "nvidia"})
    if (n.find(word) != std::string::npos) return "nvidia";
  for (std::string_view prefix : {"a100", "h100", "v100"})
    if (starts_with(n, prefix)) return "nvidia";
  for (std::string_view word : {"radeon", "vega", "rdna", "amd"})
    if (n.find(word) != std::string::npos) return "amd";
  if (starts_with(n, "rx ")) return "amd";
  return "other";
}

std::vector<std::string> engine_asset_names(EnginePlatform platform, std::string_view vendor, std::string_view tag,
                                            std::string_view cuda) {
  if (platform == EnginePlatform::Windows) {
    if (vendor == "nvidia")
      return {fmt::format("llama-{}-bin-win-cuda-{}-x64.zip", tag, cuda), fmt::format("cudart-llama-bin-win-cuda-{}-x64.zip", cuda)};
    return {fmt::format("llama-{}-bin-win-cpu-x64.zip", tag)};
  }
  if (vendor == "nvidia" || vendor == "amd") return {fmt::format("llama-{}-bin-ubuntu-vulkan-x64.zip", tag)};
  return {fmt::format("llama-{}-bin-ubuntu-x64.zip", tag)};
}

std::optional<std::pair<std::string, std::string>> parse_cuda_asset_name(std::string_view name) {
  if (name.size() < 14 || !starts_with(name, "llama-") || !ends_with(name, "-x64.zip")) return std::nullopt;
  std::string_view middle = name.substr(6, name.size() - 14);
  constexpr std::string_view kMark = "-bin-win-cuda-";
  auto at = middle.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tag = middle.substr(0, at), cuda = middle.substr(at + kMark.size());
  auto dot = cuda.find('.');
  if (dot == std::string_view::npos || cuda.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  if (!all_digits(cuda.substr(0, dot)) || !all_digits(cuda.substr(dot + 1))) return std::nullopt;
  return std::make_pair(std::string(tag), std::string(cuda));
}

std::optional<std::pair<std::string, std::string>> parse_linux_asset_name(std::string_view name) {
  std::string_view rest;
  if (ends_with(name, "-x64.zip")) rest = name.substr(0, name.size() - 8);
  else if (ends_with(name, "-x64.tar.gz")) rest = name.substr(0, name.size() - 11);
  else return std::nullopt;
  if (!starts_with(rest, "llama-")) return std::nullopt;
  rest.remove_prefix(6);
  for (auto [mark, variant] : {std::pair{"-bin-ubuntu-vulkan", "vulkan"}, std::pair{"-bin-ubuntu", "cpu"}}) {
    std::string_view m(mark);
    if (ends_with(rest, m)) {
      std::string_view tag = rest.substr(0, rest.size() - m.size());
      if (!is_release_tag(tag)) return std::nullopt;
      return std::make_pair(std::string(tag), std::string(variant));
    }
  }
  return std::nullopt;
}

std::string asset_stem(std::string_view asset) {
  std::string s(asset);
  erase_all(s, ".zip");
  erase_all(s, ".tar.gz");
  return s;
}

std::vector<std::string> list_llama_build_dirs(const fs::path& bin) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(bin, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!fs::is_directory(it->path(), sec)) continue;
    std::string name = platform::utf8_lossy(platform::path_text(it->path().filename()));
    if (!name.empty()) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    bool la = starts_with(a, "llama-b"), lb = starts_with(b, "llama-b");
    if (la != lb) return la;
    return a < b;
  });
  return names;
}

std::optional<std::string> build_tag_of(std::string_view folder) {
  if (!starts_with(folder, "llama-b")) return std::nullopt;
  // Searched from byte 6 on: "llama-bin-..." has no tag.
  auto at = folder.find("-bin-", 6);
  if (at == std::string_view::npos || at == 6) return std::nullopt;
  return std::string(folder.substr(6, at - 6));
}

std::optional<std::string> installed_llama_build(const fs::path& bin) {
  for (const auto& name : list_llama_build_dirs(bin))
    if (starts_with(name, "llama-b")) return build_tag_of(name);
  return std::nullopt;
}

}  // namespace vantreel::services::local_llm
