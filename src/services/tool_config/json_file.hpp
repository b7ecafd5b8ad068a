#pragma once
// JSON files of outside tools and the program's relay files: reading (strict, or with comments),
// telling a missing file from one we could not use, writing pretty through a crash-safe replace,
// and the small value helpers the writers share.
//
// Values are nlohmann::json, whose objects keep their members in ascending key order: a file a
// writer rewrites keeps its other members but loses comments and member order.
//
// The guard for user data: a writer that changes an existing file loads it with load_json_file
// and writes only when `may_overwrite()` holds, so a file that exists but cannot be read or
// parsed is never replaced as if it were empty.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/load_result.hpp"
#include "records/model_info.hpp"
#include "utils/result.hpp"

namespace vantreel::services::tool_config {

// Owner-only mode for files that hold a key in plain text (relay files, credentials, backups).
inline constexpr std::filesystem::perms kSecretFileMode = std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write;

enum class JsonSyntax { Strict, WithComments };

// Removes "//" line comments (their line feed stays) and "/* */" block comments outside JSON
// strings; everything else is copied unchanged.
std::string strip_json_comments(std::string_view text);

// The file parsed as one JSON value: Missing, Unreadable (also not UTF-8), Unparsable or Loaded.
// Neither syntax accepts a byte-order mark, trailing commas or text after the value.
records::LoadResult<nlohmann::json> load_json_file(const std::filesystem::path& path,
                                                   JsonSyntax syntax = JsonSyntax::Strict);

// A JSON object to edit and write back: a missing file (and a file holding null) is an empty
// object; a file that cannot be read or parsed, or holds another kind of value, is an error
// "{path} could not be read as JSON ({reason}); it was left unchanged" or
// "{path} does not hold a JSON object; it was left unchanged".
Result<nlohmann::json> load_json_object(const std::filesystem::path& path);

// The value of a JSON-with-comments file; nothing on any failure.
std::optional<nlohmann::json> read_jsonc_file(const std::filesystem::path& path);

// Pretty JSON, two-space indentation, no final line break; the parent folder is created. Written
// through write_file_atomic; `perms` as there (kSecretFileMode for files holding keys). The error
// is "Failed to write {path}: {reason}".
Result<void> write_json_file(const std::filesystem::path& path, const nlohmann::json& value,
                             std::optional<std::filesystem::perms> perms = std::nullopt);

// The ModelInfo text named by a write mapping ("name", "model", "apiKey"/"api_key",
// "baseUrl"/"base_url", "protocol", "anthropicUrl"/"anthropic_url"); nothing for any other name
// or an unset field.
std::optional<std::string> model_info_field(const records::ModelInfo& info, std::string_view field);

// A copy of the value at a dotted path of object keys ("a.b"); nothing when a step is missing or
// not an object. Components never index arrays.
std::optional<nlohmann::json> json_get_dotted(const nlohmann::json& value, std::string_view path);
// Removes the member at a dotted path; nothing happens when a step is missing or not an object.
void json_remove_dotted(nlohmann::json& value, std::string_view path);

}  // namespace vantreel::services::tool_config
