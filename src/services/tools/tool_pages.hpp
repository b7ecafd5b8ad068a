#pragma once
// The built-in tool pages (pages of the embedded front end shown in windows labelled "tool-<id>")
// and the user's own copy of a built-in tool's files, a starting point for their own projects.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "utils/result.hpp"

namespace vantreel::services::tools {

// A tool id sent by the front end names a folder and a page: it must be one plain file name.
// Refused: empty, ".", "..", any "/" or "\", a NUL, a drive prefix ("C:").
Result<void> check_tool_id(std::string_view id);

// A tool with a page of its own, one of those built into the front end (reversi, translator). Refused with
// "Unknown tool: <id>" otherwise (after check_tool_id's own refusals).
Result<void> check_tool_page(std::string_view id);

struct PageWindowSpec {
  std::string label;  // "tool-<id>"
  std::string url;    // "tools/<id>.html"
  std::string title;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
};
PageWindowSpec page_window_spec(std::string_view tool_id);

// window.__APP_LOCALE__ = "<locale>"; and, with a model, a second line with
// window.__MODEL_CONFIG__ = <compact JSON, keys ascending, its "apiKey" text deciphered>;
std::string page_init_script(const std::optional<std::string>& locale, const std::optional<nlohmann::json>& model);

// The model template of a seeded copy (75 bytes) and its README.
std::string_view model_template();
std::string seed_readme(std::string_view tool_id);

// Copies "game.html" and "<id>.svg" of the tool's folder into <home>/.vantreel/<id> and writes the
// template and README there; files already there are kept. Answers the folder.
Result<std::filesystem::path> seed_builtin_to_user_dir(std::string_view tool_id);

}  // namespace vantreel::services::tools
