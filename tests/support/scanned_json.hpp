#pragma once
// The values a session line's plain scan indexed, built as a general JSON reader builds them (a
// repeated key keeps its last value), to compare with nlohmann's own. Shared by the scan's tests
// and its fuzz target.
#include "services/usage/line_scan.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vantreel::testing {

inline std::string scanned_text(const services::usage::LineScan& scan, std::uint32_t at, std::uint32_t size,
                                bool escaped) {
  std::string raw(scan.text.substr(at, size));
  if (!escaped) return raw;
  std::string out;
  services::usage::unescape_scanned_text(raw, out);
  return out;
}

inline nlohmann::json scanned_value(const services::usage::LineScan& scan, std::uint32_t index) {
  using services::usage::ScanValue;
  const ScanValue& v = scan.values[index];
  switch (v.kind) {
    case ScanValue::Kind::String: return scanned_text(scan, v.text_at, v.text_size, v.text_escaped);
    case ScanValue::Kind::Other: return nlohmann::json::parse(scan.text.substr(v.text_at, v.text_size));
    case ScanValue::Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (std::uint32_t i = index + 1; i < v.next; i = scan.values[i].next) {
        const ScanValue& m = scan.values[i];
        out[scanned_text(scan, m.key_at, m.key_size, m.key_escaped)] = scanned_value(scan, i);
      }
      return out;
    }
    case ScanValue::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (std::uint32_t i = index + 1; i < v.next; i = scan.values[i].next) out.push_back(scanned_value(scan, i));
      return out;
    }
  }
  return nullptr;
}

}  // namespace vantreel::testing
