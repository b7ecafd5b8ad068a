#pragma once
// The line model every tool writer edits outside tools' text files with (YAML, .env; TOML builds
// on it in toml_text.hpp), the YAML and .env line editors, and the writers' two folder helpers.
//
// Line model: a text is cut at every line feed; a carriage return right before a line feed goes
// with it; a line break at the very end makes no empty last line; an empty text has no lines.
// Edited lines are joined with single line feeds and no final line break (only set_env_key adds
// one). Lines an editor does not target come out exactly as they went in. "Trimmed" means without
// Unicode White_Space at both ends; a comment line's trimmed text begins with "#" and is never
// changed or removed.
//
// Values: the editors never let a value change the shape of the file. A value holding a line
// break (LF, CR, or any other character that ends a line) is refused with an error; a YAML value
// that would not read back as the same plain string is written as a double-quoted scalar, and a
// .env value with blanks, quotes, "#", "$" or a backslash is written in double quotes with
// backslashes and quotes escaped. Keys come from the writers, never from outside input.
//
// All text operations are pure: the caller reads the file (deciding what a missing or unreadable
// file means), applies edits in turn and writes the final text back whole.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::services::tool_config {

std::vector<std::string> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);

bool is_comment_line(std::string_view line);

// An error when `value` holds a character that ends a line in YAML, .env or TOML text.
Result<void> refuse_line_break(std::string_view value);

// The first non-comment line whose trimmed text begins with "key:" becomes "key: <value>"
// (indentation and a trailing comment on it are lost); none: the line is appended.
Result<std::string> set_yaml_key(std::string_view text, std::string_view key, std::string_view value);
// Drops every non-comment line whose trimmed text begins with "key:".
std::string remove_key_lines(std::string_view text, std::string_view key);
// The rest of the first non-comment "key:" line, trimmed, one pair of surrounding quotes removed;
// empty when there is none.
std::string read_yaml_key(std::string_view text, std::string_view key);
// `value` as a YAML scalar that reads back as that string: as it stands when that is safe, else
// double-quoted with escapes.
std::string yaml_scalar(std::string_view value);

// The first non-comment line whose text before its first "=" is, trimmed, the key becomes
// "key=<value>"; none: the line is appended. The result ends with a line feed.
Result<std::string> set_env_key(std::string_view text, std::string_view key, std::string_view value);
// `value` as a .env value: as it stands when that is safe, else double-quoted with escapes.
std::string env_value(std::string_view value);

// <home>/.vantreel; a relative ".vantreel" when the home folder is unknown. Not created here.
std::filesystem::path home_data_dir();
// <home>/<child>, relative when the home folder is unknown.
std::filesystem::path home_path(const std::filesystem::path& child);

// Creates the parent folder of `path` with its missing ancestors when nothing of that name exists
// (owner-only inside home_data_dir()). Failures are not reported: the caller's write reports them.
void ensure_parent_dir(const std::filesystem::path& path);

}  // namespace vantreel::services::tool_config
