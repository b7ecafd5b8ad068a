#pragma once
// The model a tool is currently set to, as its own configuration says. Tools with a reader of
// their own are listed by id in `model_readers()`; every other tool is read generically, from its
// relay file when its mapping is "custom", else through its mapping's "read" key paths.
//
// The per-tool readers live with the configuration writers (services/tool_config). A listed id
// whose reader is still empty reports no active model.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::tools {

// What a reader found: detection shows `model`, else `name`.
struct CurrentModel {
  std::optional<std::string> model;
  std::optional<std::string> name;
};

using ModelReader = std::function<std::optional<CurrentModel>()>;

// tool id (exact) -> its own reader.
const std::map<std::string, ModelReader, std::less<>>& model_readers();

// "<id>.json" in the relay folder: "modelId" (a non-empty text) and "modelName".
std::optional<CurrentModel> read_relay_tool_model(std::string_view tool_id);
// The tool's JSON configuration file through the mapping's "read" key paths (format "json" only).
std::optional<CurrentModel> read_mapped_tool_model(std::string_view tool_id);

// The active model text of a tool by the rules above; nothing when the reader finds none.
std::optional<std::string> read_active_model(std::string_view tool_id);

}  // namespace vantreel::services::tools
