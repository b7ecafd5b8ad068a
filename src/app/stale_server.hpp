#pragma once
// Stops a local model server left over from an earlier run, as named by its PID file.
#include <filesystem>

namespace vantreel::app {

// Never fails. The recorded process is ended only when it is still the server the file names
// (services::local_llm::is_recorded_server); a reused PID names some other program, which must
// never be killed. The PID file is removed whenever it named a process.
void cleanup_stale_llama_server(const std::filesystem::path& proc_root = "/proc");

}  // namespace vantreel::app
