#pragma once
// Whole files between this machine and a saved server, as base64 text inside ordinary shell
// commands (no SCP or SFTP on the server). Uploads go in pieces of 65,536 base64 characters
// (49,152 bytes of file); an empty file is created empty. Downloads read the raw output of the
// runner, so a file of any size arrives whole. Every path reaches the server's shell quoted.
#include <optional>
#include <string>
#include <string_view>

#include "services/agent/server_access.hpp"

namespace vantreel::services::ssh {

inline constexpr std::size_t kUploadPieceChars = 65536;

Awaitable<agent::ToolOutcome> upload_file_over_ssh(agent::ServerAccess& servers, std::string local_path,
                                                   std::string remote_path, std::string server_id);
Awaitable<agent::ToolOutcome> download_file_over_ssh(agent::ServerAccess& servers, std::string remote_path,
                                                     std::string local_path, std::string server_id);

// The folder of a server path, split on "/" only: "." for a bare name, "/" for a file at the root.
std::string remote_parent(std::string_view path);

// Standard base64 with "=" padding; refuses a wrong length, a foreign character, misplaced
// padding and non-zero trailing bits.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace vantreel::services::ssh
