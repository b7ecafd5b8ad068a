#pragma once
// Whole files between this machine and a saved server, as base64 text inside ordinary shell
// commands (no SCP or SFTP on the server). Uploads go in pieces of 65,536 base64 characters
// (49,152 bytes of file); an empty file is created empty. Downloads read the raw output of the
// runner, so a file of any size arrives whole. Every path reaches the server's shell quoted, and
// as an operand ("./" in front of a leading "-"), never as an option.
//
// An upload never damages the file it replaces: the bytes go to a temporary file beside the
// target (taking an existing target's mode), whose size and SHA-256 (when the server has a hash
// tool) are compared with the local file's before it is renamed over the target; after any
// failure the temporary files are removed and the target keeps its bytes. A target that is a
// symbolic link is written through (resolved on the server, agent::remote_write_target), so the
// link stays and the temporary file lies beside its target; a folder, a FIFO or a device as the
// target is refused before anything reads it. Downloads read the file's bytes unmasked (the sudo
// password's mask applies to what is shown, never to what is copied).
//
// The local path of either tool is refused inside the program's own data folder (data_guard.hpp).
// A download whose size check cannot run (no such saved server, the connection lost) says so with
// the runner's message; only an answer from the server makes it "not found".
#include <optional>
#include <string>
#include <string_view>

#include "services/agent/server_access.hpp"

namespace vantreel::services::ssh {

inline constexpr std::size_t kUploadPieceChars = 65536;

// A stop ends the command that runs and starts no other; an upload then still removes its
// temporary files.
Awaitable<agent::ToolOutcome> upload_file_over_ssh(agent::ServerAccess& servers, std::string local_path,
                                                   std::string remote_path, std::string server_id,
                                                   std::stop_token stop = {});
Awaitable<agent::ToolOutcome> download_file_over_ssh(agent::ServerAccess& servers, std::string remote_path,
                                                     std::string local_path, std::string server_id,
                                                     std::stop_token stop = {});

// The folder of a server path, split on "/" only: "." for a bare name, "/" for a file at the root.
std::string remote_parent(std::string_view path);

// Standard base64 with "=" padding; refuses a wrong length, a foreign character, misplaced
// padding and non-zero trailing bits.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace vantreel::services::ssh
