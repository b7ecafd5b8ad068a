#pragma once
// Stops a local model server left over from an earlier run, as named by its PID file.
#include <filesystem>
#include <string>

namespace vantreel::app {

// Whether the process is still one of our llama-server processes (its executable's name, read
// through /proc, is "llama-server" or "llama-server.exe"). A reused PID names some other
// program, which must never be killed.
bool is_llama_server_process(int pid, const std::filesystem::path& proc_root = "/proc");

// Never fails. The PID file is removed whenever it named a process.
void cleanup_stale_llama_server(const std::filesystem::path& proc_root = "/proc");

}  // namespace vantreel::app
