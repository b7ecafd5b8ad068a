#include "app/stale_server.hpp"

#include "services/local_llm/pid_file.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"

#include <signal.h>


namespace vantreel::app {

namespace {
bool is_server_name(std::string name) {
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name == "llama-server" || name == "llama-server.exe";
}
}  // namespace

bool is_llama_server_process(int pid, const std::filesystem::path& proc_root) {
  auto dir = proc_root / std::to_string(pid);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    // A replaced binary reads "llama-server (deleted)".
    if (auto pos = name.find(" (deleted)"); pos != std::string::npos) name.erase(pos);
    return is_server_name(name);
  }
  // No access to the link (another user's process): the kernel's short name still tells.
  auto comm = read_file(dir / "comm");
  return comm && is_server_name(*comm);
}

void cleanup_stale_llama_server(const std::filesystem::path& proc_root) {
  auto pid = services::local_llm::read_llama_server_pid();
  if (!pid) return;
  log::infof("vantreel_core", "[Cleanup] Found stale llama-server PID file: pid={}", *pid);
  std::error_code ec;
  bool exists = std::filesystem::exists(proc_root / std::to_string(*pid), ec);
  if (exists && !is_llama_server_process(*pid, proc_root)) {
    log::infof("vantreel_core", "[Cleanup] pid={} is not llama-server; left running", *pid);
  } else if (exists && ::kill(*pid, SIGKILL) == 0) {
    log::infof("vantreel_core", "[Cleanup] Killed {} pid={}", "llama-server", *pid);
  } else {
    log::infof("vantreel_core", "[Cleanup] {} pid={} already gone", "llama-server", *pid);
  }
  services::local_llm::remove_llama_server_pid();
}

}  // namespace vantreel::app
