#pragma once
// One model endpoint configured by the user (models.json, the model commands' replies).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "records/codec.hpp"

namespace vantreel::records {

enum class ModelType { CLOUD, LOCAL, TUNNEL, DEMO };

template <>
struct EnumDef<ModelType> {
  static constexpr std::array<std::string_view, 4> names{"CLOUD", "LOCAL", "TUNNEL", "DEMO"};
};

// Unset optional fields are left out on writing; `api_key` is empty when absent.
struct ModelConfig {
  std::string internal_id;
  std::string name;
  std::optional<std::string> model_id;
  std::string base_url;
  std::string api_key;
  std::optional<std::string> anthropic_url;
  std::optional<ModelType> type;
  std::optional<bool> openai_tested;
  std::optional<bool> anthropic_tested;
  std::optional<double> openai_latency;
  std::optional<double> anthropic_latency;

  bool operator==(const ModelConfig&) const = default;
};

template <>
struct RecordDef<ModelConfig> {
  static const RecordSchema& schema();
};

}  // namespace vantreel::records
