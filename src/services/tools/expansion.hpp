#pragma once
// Paths as definition files and the user's override file write them: a leading "~/" (or "~\")
// for the home folder and %NAME% references to environment variables. Nothing here writes or logs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/tool_definition.hpp"

namespace vantreel::services::tools {

// How many times the %NAME% stage may substitute before it gives up. A value that refers back to
// itself (directly or through other variables) would otherwise grow without end; texts whose
// references come to an end expand fully long before this.
inline constexpr int kMaxExpansionPasses = 64;

// "~/x" and "~\x" start at the home folder (the separator stays as written); then every
// "%NAME%" pair becomes that variable's value (names ignore case; unset or not UTF-8: empty),
// rescanning from the start after each substitution. $NAME, ${NAME} and ~user stay as written.
std::string expand_path(std::string_view text);

// The %NAME% stage alone, with a lookup of the caller's (tests).
template <class Lookup>
std::string expand_env_refs(std::string text, Lookup lookup) {
  for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
    auto open = text.find('%');
    if (open == std::string::npos) break;
    auto close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    std::string value = lookup(std::string_view(text).substr(open + 1, close - open - 1));
    text.replace(open, close - open + 1, value);
  }
  return text;
}

// An environment variable by name, compared without regard to ASCII case as Windows does; the
// exact name wins when both exist. Unset or not valid UTF-8: nothing.
std::optional<std::string> env_value(std::string_view name);

// Whether the path names anything (a file, a folder, a followed link); an empty path names nothing
// and any error of the test counts as "not there".
bool path_exists(const std::filesystem::path& path);
// Text names no file until platform::path_from_text makes it a path (a narrow string would be read
// in the wrong code page on Windows).
bool path_exists(const std::string& text) = delete;

// The text without ASCII white space at either end.
std::string_view trim_blanks(std::string_view text);

// Whether "configFile" (expanded) exists, else whether "configFileAlt" does.
bool config_file_exists(const records::PathsConfig& config);

// Subfolders of `folder` (one level; no links; names not starting with ".") — the installed skills.
std::uint32_t count_skill_dirs(const std::string& folder);

// The file names of `paths` (Windows path rules: "\" and "/" separate, a trailing separator or
// "." component is ignored, roots, bare drives and ".." have none), each once, in first-seen order.
std::vector<std::string> distinct_file_names(const std::vector<std::string>& paths);

}  // namespace vantreel::services::tools
