#pragma once
// vibe-trading reads its model from ~/.vibe-trading/.env.
//
// apply_vibe_trading sets, in this order and each only when it has a value, LANGCHAIN_PROVIDER
// ("openai", always), LANGCHAIN_MODEL_NAME (`model` when set, else `name`), OPENAI_BASE_URL and
// OPENAI_API_KEY, through the .env line editor (config_text.hpp): the first uncommented line of a
// key is replaced, other lines stay, a missing key is appended. A value that would change the
// file's shape is refused; one with blanks, quotes or "#" is written double-quoted. A file that
// exists but cannot be read is refused and left as it is. Restoring falls to the generic restore.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

// vibe-trading's .env file, <home>/.vibe-trading/.env.
std::filesystem::path vibe_trading_env_path();

records::ToolConfigResult apply_vibe_trading(const records::ModelInfo& model);
std::optional<records::ModelInfo> read_vibe_trading_model();

// The trimmed value of the first uncommented "key=" line, one pair of surrounding quotes removed
// (inside double quotes, \" and \\ are read back as written by the editor); empty when absent.
std::string env_file_value(std::string_view text, std::string_view key);

}  // namespace vantreel::services::tool_config
