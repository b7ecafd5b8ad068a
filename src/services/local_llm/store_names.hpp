#pragma once
// The checks every outside name passes before it reaches a URL or a path: repository ids, file
// paths inside a repository, release tags and CUDA versions, and the temporary file of a download.
// Pure; nothing here touches the disk.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::local_llm {

// "owner/name": two parts of [A-Za-z0-9._-], neither "." nor "..".
bool is_repo_id(std::string_view repo);
// A file path inside a repository: parts separated by "/", none empty, "." or "..", no leading
// "/", no backslash, no drive ("C:") and no control character anywhere.
bool is_repo_file(std::string_view file);
// The same checks with the refusal's text ("invalid repository id: ...").
Result<void> check_model_request(std::string_view repo, std::string_view file);

// Percent-encodes every byte of a path but the unreserved ones and "/".
std::string percent_encode_path(std::string_view path);

// A release tag: [A-Za-z0-9._-]+ without "..".
bool is_release_tag(std::string_view tag);
// A CUDA version: digits, one dot, digits ("13.1").
bool is_cuda_version(std::string_view cuda);

// The last part of a "/"-separated name; the name itself when it has none.
std::string last_component(std::string_view name);
// `dir` / (last component of `name` + ".downloading"), or none when that component is empty,
// "." or "..", or holds a backslash: the result always lies directly in `dir`.
std::optional<std::filesystem::path> temp_file_in(const std::filesystem::path& dir, std::string_view name);
// `dir` / last component of `name`, under the same rule.
std::optional<std::filesystem::path> final_file_in(const std::filesystem::path& dir, std::string_view name);

}  // namespace vantreel::services::local_llm
