#pragma once
// TOML files of outside tools (Codex's config.toml, Grok's) read and changed as text, line by
// line, over the line model of config_text.hpp. Every line an operation does not rewrite comes
// out byte for byte as it went in (comments, blank lines, other tables, key order, spacing); only
// line ends become LF, and results carry no final LF (callers that want one add it).
//
// Line kinds:
//   - continuation: a line that begins inside a value that an earlier line opened (a multi-line
//     string, or an array spread over lines). It belongs to that value and is never taken for a
//     header, a key or an insertion point; replacing a key replaces its continuation lines too.
//   - header: any other line whose trimmed text begins with "[" ("[t]", "[[t]]", with or without
//     a comment after it). A header names table S when its dotted name, with blanks around the
//     parts and quotes of simple quoted parts removed, is S ("[ a . \"b\" ] # c" names a.b);
//     "[[...]]" names no table.
//   - key line: any other line holding "="; its key is the trimmed text before the first "=".
//   - the top level: the lines before the first header.
//
// Written values: a string is written as a basic string with every backslash, double quote and
// control character escaped, so no value can end its line or open another one; a raw value
// (numbers, booleans) is written as it stands and must come from the writer, never from outside.
// Read values: a basic string has its escapes decoded, a literal string its quotes removed, and a
// comment after the value is dropped; any other value comes back trimmed, without its comment.
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::tool_config {

// `value` as a TOML basic string, quotes included.
std::string toml_string(std::string_view value);

// Sets `key` among the top-level lines: the first key line for it is replaced, else the new line
// goes directly before the first header (after any blank or comment lines before it), or at the
// end when there is none.
std::string toml_set_top_level_string(std::string_view text, std::string_view key, std::string_view value);
std::string set_toml_top_level_raw(std::string_view text, std::string_view key, std::string_view raw);

// Sets `key` inside table `section` (named without brackets): replaced in place when the table's
// first header has it, else inserted directly after that header; a missing table is appended at
// the end, after an empty line when the last line is not blank.
std::string set_toml_section_string(std::string_view text, std::string_view section, std::string_view key,
                                    std::string_view value);
std::string set_toml_section_raw(std::string_view text, std::string_view section, std::string_view key,
                                 std::string_view raw);

// The value of the first key line for `key` in table `section` (every header of the table counts);
// empty when there is none.
std::string read_toml_section_value(std::string_view text, std::string_view section, std::string_view key);
// The value of the first top-level key line for `key`; empty when there is none.
std::string toml_top_level_value(std::string_view text, std::string_view key);

// Drops every top-level key line for `key`, with the continuation lines of its value.
std::string remove_toml_top_level_key(std::string_view text, std::string_view key);

// Drops every key line for `key` in table `section` (every header of the table), with the
// continuation lines of its value.
std::string remove_toml_section_key(std::string_view text, std::string_view section, std::string_view key);
// The keys of table `section` (every header of it), in file order.
std::vector<std::string> toml_section_keys(std::string_view text, std::string_view section);

// Drops every table that `header` ("[models]") names, each with its lines up to the next other
// header, and the blank lines left at the end.
std::string remove_toml_section(std::string_view text, std::string_view header);

}  // namespace vantreel::services::tool_config
