#pragma once
// Pi: its providers live in ~/.pi/agent/models.json, its default provider and model in
// ~/.pi/agent/settings.json.
//
// apply_pi adds (or replaces whole) the provider "vantreel" in models.json — api
// "openai-completions" at baseUrl (the OpenAI API when unset), or "anthropic-messages" at
// anthropicUrl when protocol is "anthropic" and that URL is set; trailing "/" removed; one model,
// the model id — and makes it the default in settings.json. Every other member of both files
// stays. A file that exists but cannot be read or parsed, or whose top level is not an object, is
// refused before anything is written. models.json holds the key and is written owner-only.
//
// restore_pi removes the provider "vantreel" and the two defaults (whatever they name). A file
// it cannot read or parse is left as it is and the answer says the restore was not complete.
#include <filesystem>
#include <optional>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

// <home>/.pi/agent (relative without a home folder).
std::filesystem::path pi_agent_dir();

records::ToolConfigResult apply_pi(const records::ModelInfo& model);
std::optional<records::ModelInfo> read_pi_model();
records::ToolConfigResult restore_pi();

}  // namespace vantreel::services::tool_config
