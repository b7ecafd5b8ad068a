#include "records/model_info.hpp"

namespace vantreel::records {

const RecordSchema& RecordDef<ModelInfo>::schema() {
  static const RecordSchema s = Record<ModelInfo>("ModelInfo")
                                    .field("name", &ModelInfo::name).omit_unset()
                                    .field("model", &ModelInfo::model).omit_unset()
                                    .field("baseUrl", &ModelInfo::base_url).omit_unset()
                                    .field("apiKey", &ModelInfo::api_key).omit_unset()
                                    .field("anthropicUrl", &ModelInfo::anthropic_url).omit_unset()
                                    .field("protocol", &ModelInfo::protocol).omit_unset()
                                    .field("displayModel", &ModelInfo::display_model).omit_unset()
                                    .field("relayMode", &ModelInfo::relay_mode).omit_unset()
                                    .field("responsesPassthrough", &ModelInfo::responses_passthrough).omit_unset()
                                    .field("oneMContext", &ModelInfo::one_m_context).omit_unset()
                                    .build();
  return s;
}

const RecordSchema& RecordDef<ToolConfigResult>::schema() {
  static const RecordSchema s = Record<ToolConfigResult>("ToolConfigResult")
                                    .field("success", &ToolConfigResult::success)
                                    .field("message", &ToolConfigResult::message)
                                    .build();
  return s;
}

}  // namespace vantreel::records
