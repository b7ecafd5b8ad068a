#include "records/model_config.hpp"

namespace vantreel::records {

const RecordSchema& RecordDef<ModelConfig>::schema() {
  static const RecordSchema s = Record<ModelConfig>("ModelConfig")
                                    .field("internalId", &ModelConfig::internal_id)
                                    .field("name", &ModelConfig::name)
                                    .field("modelId", &ModelConfig::model_id).omit_unset()
                                    .field("baseUrl", &ModelConfig::base_url)
                                    .field("apiKey", &ModelConfig::api_key).with_default()
                                    .field("anthropicUrl", &ModelConfig::anthropic_url).omit_unset()
                                    .field("type", &ModelConfig::type).omit_unset()
                                    .field("openaiTested", &ModelConfig::openai_tested).omit_unset()
                                    .field("anthropicTested", &ModelConfig::anthropic_tested).omit_unset()
                                    .field("openaiLatency", &ModelConfig::openai_latency).omit_unset()
                                    .field("anthropicLatency", &ModelConfig::anthropic_latency).omit_unset()
                                    .build();
  return s;
}

}  // namespace vantreel::records
