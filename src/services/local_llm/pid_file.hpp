#pragma once
// The PID file of the local model server ("llama-server.pid" in the data folder): one compact JSON
// object {"pid", "runtime", "startedAt"} written through a temporary file and a rename, so a reader
// sees the old record, the new one or none. No operation logs or reports an error.
//
// Before a recorded PID is ended, `is_recorded_server` checks that the process is still the one the
// file names: a PID that the system handed to another program since must never be killed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::local_llm {

std::filesystem::path llama_server_pid_path();
// The recorded process id: nothing when the file is missing or unreadable, not JSON, or has no
// "pid" member that is a positive integer of at most 32 bits.
std::optional<std::uint32_t> read_llama_server_pid();
// True when the file now holds the new record. `now` is the moment written as "startedAt".
bool write_llama_server_pid(std::uint32_t pid, std::string_view runtime,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// Deletes the file; every error is ignored.
void remove_llama_server_pid();

// What the file says, for the identity check.
struct PidRecord {
  std::uint32_t pid = 0;
  std::string runtime;                                        // empty when absent
  std::optional<std::chrono::system_clock::time_point> started_at;  // none when absent or unreadable
};
std::optional<PidRecord> read_llama_server_record();

// "2026-03-01T09:15:02.532114700+00:00": no fraction at a whole second, else 3, 6 or 9 digits,
// whichever shows the time exactly; the offset is always "+00:00".
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parse_rfc3339_utc(std::string_view text);

// Whether the process `record.pid` is still the server the record names: it did not start after
// the recorded time (a process that started later took over a freed PID), whatever its name, since
// a user's launch command may be a script that runs llama-server. The kernel's start time is only
// known to the second, so a second of slack is allowed. A record without a start time (written by
// hand or by an older version) is checked by name: llama-server, or for a Python runtime python3
// with the server's module on its command line (on Windows, which does not hand out another
// process's command line cheaply, python.exe or python3.exe when the record's runtime is "vllm" or
// "sglang"). `proc_root` is read on POSIX only.
bool is_recorded_server(const PidRecord& record, const std::filesystem::path& proc_root = "/proc");

// When the process started, from <proc_root>/<pid>/stat and the boot time in <proc_root>/stat.
std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid,
                                                                        const std::filesystem::path& proc_root = "/proc");

}  // namespace vantreel::services::local_llm
