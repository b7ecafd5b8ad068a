#pragma once
// What the JSON-file writers and readers of the command-line tools share: how a ModelInfo turns
// into the model id, display name and base URL they write, the host key of a base URL, setting
// and reading members along a path of object keys, and the guards that protect a user's file.
//
// Paths of keys are lists of member names, never pointer or dotted texts, so a name holding "/",
// "~" or "." reaches exactly that member.
//
// The guards:
//   - load_user_json: a file that exists but cannot be read or parsed is an error, never an empty
//     document; the writer answers it and leaves the file byte for byte.
//   - keep_first_backup: before a writer drops or replaces an API key that a user's file held, the
//     file as it was is copied (owner-only) into the data folder, once: a later apply never
//     overwrites the copy of what the user had before the program first changed the file.
//   - new files that hold a key are created owner-only; an existing file keeps its mode.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/model_info.hpp"
#include "services/tool_config/json_file.hpp"
#include "utils/result.hpp"

namespace vantreel::services::tool_config {

// The log target of the writers and restorers.
inline constexpr std::string_view kWriterLogTarget = "vantreel_core::services::tool_config_manager";
// The provider key every OpenCode-style writer adds.
inline constexpr std::string_view kProviderKey = "vantreel";

using KeyPath = std::initializer_list<std::string_view>;

std::string without_trailing_slashes(std::string text);

// `model` when set (even empty), else `name`, else empty.
std::string effective_model_id(const records::ModelInfo& m);
// `name` when set (even empty), else the effective model id.
std::string display_name(const records::ModelInfo& m);
// `baseUrl` when set (even empty), else the official OpenAI base URL; trailing "/" removed.
std::string effective_base_url(const records::ModelInfo& m);
// True when the URL names the loopback address or localhost.
bool is_local_url(std::string_view url);

// Leading "http://" (every repetition), then leading "https://", removed; cut before the first
// "/" and then the first ":"; every "." becomes "_".
std::string url_host(std::string_view url);

// Sets the member at `path`: a null on the way (the document itself included) becomes an object,
// missing members are created, the last one is replaced whole. A value on the way that is neither
// an object nor null refuses, and `doc` is then unchanged.
Result<void> set_json_member(nlohmann::json& doc, KeyPath path, nlohmann::json value);
// The member at `path`, or nullptr when a step is missing or not an object.
const nlohmann::json* json_member(const nlohmann::json& doc, KeyPath path);
// The member at `path` when it is a text.
std::optional<std::string> json_text(const nlohmann::json& doc, KeyPath path);

// A user's JSON file: the document (an empty object when the file is missing) and whether it existed.
struct UserJson {
  nlohmann::json doc = nlohmann::json::object();
  bool existed = false;
};
Result<UserJson> load_user_json(const std::filesystem::path& path, JsonSyntax syntax);

// kSecretFileMode for a file that does not exist yet; nothing (keep its mode) for one that does.
std::optional<std::filesystem::perms> secret_mode_if_new(const std::filesystem::path& path);

bool path_exists(const std::filesystem::path& path);

// Copies `file` to `backup` (owner-only) unless `backup` exists already or `file` does not.
Result<void> keep_first_backup(const std::filesystem::path& file, const std::filesystem::path& backup);

}  // namespace vantreel::services::tool_config
