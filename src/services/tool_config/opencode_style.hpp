#pragma once
// The configuration layout that OpenCode, MiMo Code and ZCode share: a JSON (or JSON with
// comments) object whose "provider" object holds named providers and whose "model" and
// "small_model" name "<provider>/<model id>". The writers add the provider "vantreel" and point
// both model members at it; the restorers take exactly that out again.
//
// Members are addressed by name, never through pointer texts, so a model id holding "/" or "~"
// finds its own entry.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/model_info.hpp"
#include "utils/result.hpp"

namespace vantreel::services::tool_config {

inline constexpr std::string_view kOpenCodeSchemaUrl = "https://opencode.ai/config.json";

// {"npm": "@ai-sdk/openai-compatible", "name": model id, "options": {"baseURL", "apiKey"},
//  "models": {<model id>: {"name": display name}}}
nlohmann::json opencode_provider_entry(const std::string& model_id, const std::string& display_name,
                                       const std::string& base_url, const std::string& api_key);

// Adds "$schema" when absent (a present one stays, null included), makes "provider" an object
// when it is missing or not one, replaces provider "vantreel" with `entry`, and sets "model" and
// "small_model" to "vantreel/<model id>". A document that is neither an object nor null refuses
// and stays unchanged.
Result<void> set_opencode_style_block(nlohmann::json& doc, std::string_view schema_url, nlohmann::json entry,
                                      std::string_view model_id);

// Removes provider "vantreel" (when "provider" is an object) and a "model" / "small_model" text
// beginning with "vantreel/". True when anything went.
bool remove_opencode_style_block(nlohmann::json& doc);

// The provider entry and model id that a "model" text "<provider>/<model id>" names (split at
// the first "/"); nothing when "model" is no such text or the provider is not there.
struct NamedModel {
  const nlohmann::json* provider = nullptr;
  std::string model_id;
};
std::optional<NamedModel> named_model(const nlohmann::json& doc);

// Reads a configuration file (with comments when its extension is "jsonc") and reports the model
// its "model" names: model = the part after the first "/", and from provider <part before>:
// name = models.<model id>.name, baseUrl = options.baseURL, apiKey = options.apiKey (each when a
// text), protocol "openai". Nothing without such a model text or provider.
std::optional<records::ModelInfo> read_opencode_style_model(const std::filesystem::path& path);

// What restoring one file did.
enum class Restored { NoFile, Unchanged, Cleaned };

// Loads the file with comments allowed, removes the block and writes it back only when something
// went. A file that cannot be read or parsed is left alone and answered with
// "<parse_failure> <path>" ("Failed to parse OpenCode config:").
Result<Restored> restore_opencode_style_file(const std::filesystem::path& path, std::string_view parse_failure);

}  // namespace vantreel::services::tool_config
