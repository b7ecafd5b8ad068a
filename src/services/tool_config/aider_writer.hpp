#pragma once
// aider ("aider"): ~/.aider.conf.yml edited line by line. The writer touches only the keys
// model, openai-api-key, openai-api-base and anthropic-api-key; every other line stays.
//
// By protocol: "anthropic" sets anthropic-api-key and drops the OpenAI key and base lines; any
// other protocol (none: "openai") sets openai-api-key and openai-api-base and drops the
// Anthropic key line. An absent key or base URL leaves its line alone.
//
// Before the first change that drops or replaces an API key the file held, the file as it was is
// kept as ~/.vantreel/aider-conf.bak.yml (owner-only, taken once). A file that exists but is not
// UTF-8 text is never replaced. Values are written as YAML scalars that read back unchanged.
#include <filesystem>
#include <optional>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

// Aider's configuration file, <home>/.aider.conf.yml.
std::filesystem::path aider_config_path();

records::ToolConfigResult apply_aider(const records::ModelInfo& model);

// name and model = the "model" value; apiKey = openai-api-key, else anthropic-api-key;
// baseUrl = openai-api-base (each when not empty). Nothing without a model line.
std::optional<records::ModelInfo> read_aider_model();

}  // namespace vantreel::services::tool_config
