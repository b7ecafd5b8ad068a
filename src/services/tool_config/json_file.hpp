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
// Neither syntax accepts a byte-order mark, trailing commas or text after the value: the reader of
// our own files (relay files, records).
records::LoadResult<nlohmann::json> load_json_file(const std::filesystem::path& path,
                                                   JsonSyntax syntax = JsonSyntax::Strict);
// The same for a tool's own configuration file, which Windows editors (PowerShell 5's
// "-Encoding UTF8", older Notepad) begin with a UTF-8 byte-order mark: one such mark is skipped.
// write_json_file puts it back.
records::LoadResult<nlohmann::json> load_tool_json_file(const std::filesystem::path& path,
                                                        JsonSyntax syntax = JsonSyntax::Strict);

// Whether a text begins with the UTF-8 byte-order mark.
bool starts_with_bom(std::string_view text);
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A JSON object of a tool's to edit and write back (load_tool_json_file): a missing file (and a
// file holding null) is an empty object; a file that cannot be read or parsed, or holds another kind of value, is an error
// "{path} could not be read as JSON ({reason}); it was left unchanged" or
// "{path} does not hold a JSON object; it was left unchanged".
Result<nlohmann::json> load_json_object(const std::filesystem::path& path);

// The value of a tool's JSON-with-comments file (load_tool_json_file); nothing on any failure.
std::optional<nlohmann::json> read_jsonc_file(const std::filesystem::path& path);

// Pretty JSON, two-space indentation, no final line break; the parent folder is created. Written
// through write_file_atomic; `perms` as there (kSecretFileMode for files holding keys). A tool's
// file (one outside the data folder) that begins with a byte-order mark keeps it. The error is
// "Failed to write {path}: {reason}".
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
