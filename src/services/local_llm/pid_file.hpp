#pragma once
// The PID file of the local model server ("llama-server.pid" in the data folder).
#include <filesystem>
#include <optional>

namespace vantreel::services::local_llm {

std::filesystem::path llama_server_pid_path();
// The recorded process id: nothing when the file is missing or unreadable, not JSON, or has no
// "pid" member that is a positive integer.
std::optional<int> read_llama_server_pid();
// Deletes the file; every error is ignored.
void remove_llama_server_pid();

}  // namespace vantreel::services::local_llm
