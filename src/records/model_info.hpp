#pragma once
// The model as the front end hands it to a tool writer (and as the current-model readers report
// it), and the answer of every writer and restorer.
//
// ModelInfo: every member is optional; absent and null both mean unset, keys other than the ten
// are ignored, a text member of another JSON type, a flag that is not true/false/null, or a key
// given twice refuse the whole record. Unset members are left out on writing.
#include <optional>
#include <string>

#include "records/codec.hpp"

namespace vantreel::records {

struct ModelInfo {
  std::optional<std::string> name;  // display name
  std::optional<std::string> model;  // model id at the provider
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;  // plain or enveloped; writers get it deciphered
  std::optional<std::string> anthropic_url;
  std::optional<std::string> protocol;
  std::optional<std::string> display_model;
  std::optional<bool> relay_mode;
  std::optional<bool> responses_passthrough;
  std::optional<bool> one_m_context;

  // A flag is on only when present and true.
  static bool on(const std::optional<bool>& flag) { return flag.value_or(false); }

  bool operator==(const ModelInfo&) const = default;
};

// {"success": ..., "message": ...}, in that order.
struct ToolConfigResult {
  bool success = false;
  std::string message;

  static ToolConfigResult ok(std::string message) { return {true, std::move(message)}; }
  static ToolConfigResult failure(std::string message) { return {false, std::move(message)}; }
  bool operator==(const ToolConfigResult&) const = default;
};

template <>
struct RecordDef<ModelInfo> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<ToolConfigResult> {
  static const RecordSchema& schema();
};

}  // namespace vantreel::records
