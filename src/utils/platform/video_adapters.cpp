#include "utils/platform/video_adapters.hpp"

#include <charconv>
#include <limits>

namespace vantreel::platform {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::uint64_t parse_bytes(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::optional<std::uint16_t> hex16(std::string_view s) {
  std::uint16_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<VideoAdapter> parse_wmic_video_controllers(std::string_view csv) {
  std::vector<VideoAdapter> out;
  for_each_line(csv, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.empty() || line.starts_with("Node")) return;
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      auto comma = line.find(',', start);
      fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (fields.size() < 3) return;
    std::string_view name = trim(fields[2]);
    if (name.empty()) return;
    out.push_back(VideoAdapter{std::string(name), parse_bytes(trim(fields[1]))});
  });
  return out;
}

std::optional<std::string> pci_device_name(std::string_view pci_ids, std::uint16_t vendor, std::uint16_t device) {
  bool in_vendor = false;
  std::optional<std::string> found;
  for_each_line(pci_ids, [&](std::string_view line) {
    if (found || line.empty() || line.front() == '#') return;
    if (line.front() != '\t') {  // "vvvv  Vendor name" (or a class section, which ends the vendors)
      in_vendor = line.size() > 4 && hex16(line.substr(0, 4)) == vendor;
      return;
    }
    if (!in_vendor || line.size() < 6 || line[1] == '\t') return;  // two tabs: a subsystem
    if (hex16(line.substr(1, 4)) == device) found = std::string(trim(line.substr(5)));
  });
  return found;
}

}  // namespace vantreel::platform
