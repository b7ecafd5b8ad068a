#include "utils/platform/video_adapters.hpp"

#include "utils/platform/path_lookup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vantreel::platform {

namespace fs = std::filesystem;

namespace {

// A small sysfs attribute, trimmed; nothing when it cannot be read.
std::optional<std::string> read_attribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  return utf8_lossy(std::string_view(text).substr(b, text.find_last_not_of(" \t\r\n") - b + 1));
}

std::optional<std::uint16_t> read_hex_id(const fs::path& path) {
  auto text = read_attribute(path);
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (s.starts_with("0x")) s.remove_prefix(2);
  std::uint16_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint64_t read_bytes(const fs::path& path) {
  auto text = read_attribute(path);
  std::uint64_t v = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), v).ec != std::errc()) return 0;
  return v;
}

std::string_view vendor_word(std::uint16_t vendor) {
  switch (vendor) {
    case 0x10de: return "NVIDIA";
    case 0x1002: return "AMD";
    case 0x8086: return "Intel";
    default: return {};
  }
}

bool is_card_entry(const std::string& name) {
  return name.size() > 4 && name.starts_with("card") &&
         std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string adapter_name(const fs::path& device, std::uint16_t vendor, std::uint16_t id,
                         const std::vector<std::string>& pci_ids) {
  std::string name;
  if (auto product = read_attribute(device / "product_name"); product && !product->empty()) name = *product;
  for (const auto& ids : pci_ids) {
    if (!name.empty()) break;
    if (auto listed = pci_device_name(ids, vendor, id)) name = *listed;
  }
  std::string_view word = vendor_word(vendor);
  if (name.empty()) return fmt::format("{} GPU {:04x}:{:04x}", word.empty() ? "Unknown" : word, vendor, id);
  if (!word.empty() && !name.starts_with(word)) name = fmt::format("{} {}", word, name);
  return name;
}

}  // namespace

std::optional<VideoAdapterList> drm_video_adapters(const fs::path& drm_class_dir, const std::vector<fs::path>& pci_ids_files) {
  std::error_code ec;
  if (!fs::is_directory(drm_class_dir, ec)) return std::nullopt;
  std::vector<std::string> cards;
  for (fs::directory_iterator it(drm_class_dir, ec), end; !ec && it != end; it.increment(ec))
    if (auto n = it->path().filename().string(); is_card_entry(n)) cards.push_back(n);
  // card2 before card10
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<std::string> pci_ids;  // read once, only when a card needs a name
  bool ids_read = false;
  VideoAdapterList list;
  for (const auto& card : cards) {
    fs::path device = drm_class_dir / card / "device";
    auto vendor = read_hex_id(device / "vendor");
    auto id = read_hex_id(device / "device");
    if (!vendor || !id) continue;
    if (!ids_read) {
      for (const auto& f : pci_ids_files) {
        std::ifstream in(f, std::ios::binary);
        if (in) pci_ids.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
      ids_read = true;
    }
    VideoAdapter a{adapter_name(device, *vendor, *id, pci_ids), read_bytes(device / "mem_info_vram_total")};
    list.raw += fmt::format("{}{}: {:04x}:{:04x} {} ({} bytes)", list.raw.empty() ? "" : "\n", card, *vendor, *id,
                            a.name, a.memory_bytes);
    list.adapters.push_back(std::move(a));
  }
  return list;
}

std::optional<VideoAdapterList> list_video_adapters(std::chrono::milliseconds) {
  return drm_video_adapters("/sys/class/drm", {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"});
}

}  // namespace vantreel::platform
