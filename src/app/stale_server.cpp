#include "app/stale_server.hpp"

#include "services/local_llm/pid_file.hpp"
#include "utils/log.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::app {

void cleanup_stale_llama_server(const std::filesystem::path& proc_root) {
  namespace local_llm = services::local_llm;
  auto record = local_llm::read_llama_server_record();
  if (!record) return;
  auto pid = record->pid;
  log::infof("vantreel_core", "[Cleanup] Found stale llama-server PID file: pid={}", pid);
  bool exists = platform::process_identity(static_cast<pid_t>(pid), proc_root).has_value();
  if (exists && !local_llm::is_recorded_server(*record, proc_root)) {
    log::infof("vantreel_core", "[Cleanup] pid={} is no longer the recorded llama-server; left running", pid);
  } else if (exists && platform::kill_process_tree(static_cast<pid_t>(pid))) {
    // The whole tree: a user's launch command may be a script that started llama-server.
    log::infof("vantreel_core", "[Cleanup] Killed {} pid={}", "llama-server", pid);
  } else {
    log::infof("vantreel_core", "[Cleanup] {} pid={} already gone", "llama-server", pid);
  }
  local_llm::remove_llama_server_pid();
}

}  // namespace vantreel::app
