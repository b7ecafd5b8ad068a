#include "commands/ssh_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ipc/reply.hpp"
#include "records/ssh_server.hpp"
#include "services/secret_envelope.hpp"
#include "services/ssh/known_hosts.hpp"
#include "services/ssh/saved_servers.hpp"
#include "utils/log.hpp"

namespace vantreel::commands::ssh_commands {

namespace {

using records::SSHServer;
namespace ssh = services::ssh;

bool same_address(const SSHServer& a, const SSHServer& b) { return a.host == b.host && a.port == b.port; }

void forget_keys(const std::vector<SSHServer>& servers) {
  for (const SSHServer& s : servers)
    if (auto f = ssh::forget_host_key(ssh::ssh_known_hosts_path(), s.host, s.port); !f)
      log::warnf(ssh::kSshLogTarget, "[SSH] Could not forget the host key of {}: {}", s.host, f.error());
}

}  // namespace

Result<std::string> load_ssh_servers() {
  std::vector<SSHServer> servers = ssh::load_ssh_servers_file();
  log::infof(ssh::kSshLogTarget, "[SSH] Loaded {} saved servers", servers.size());
  return records::write_ssh_server_list_compact(servers);
}

Result<std::string> save_ssh_server(SaveServerInput input, ssh::SshClientPool* pool) {
  // A plain password is stored enciphered; an envelope (or nothing) is stored as it came.
  std::string password = std::move(input.password);
  if (!password.empty() && !services::is_envelope(password)) {
    auto sealed = services::encrypt_api_key(password);
    if (!sealed) return make_error(fmt::format("Failed to save server: the password could not be enciphered: {}", sealed.error()));
    password = std::move(*sealed);
  }
  SSHServer stored{input.id, input.host, input.port, input.username, std::move(password), std::nullopt};
  std::vector<SSHServer> moved_away;
  auto edited = ssh::edit_ssh_servers([&](std::vector<SSHServer>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const SSHServer& s) { return s.id == input.id; });
    stored.alias = input.alias && !input.alias->empty() ? input.alias : (it != list.end() ? it->alias : std::nullopt);
    if (it == list.end()) {
      list.push_back(stored);
    } else {
      SSHServer old = std::exchange(*it, stored);
      if (!same_address(old, stored) &&
          std::none_of(list.begin(), list.end(), [&](const SSHServer& s) { return same_address(s, old); }))
        moved_away.push_back(std::move(old));
    }
    return true;
  });
  if (!edited) return make_error(fmt::format("Failed to save server: {}", edited.error()));
  log::infof(ssh::kSshLogTarget, "[SSH] Saved server: {}", input.id);
  forget_keys(moved_away);
  if (pool) pool->evict(input.id);
  return records::write_ssh_server_compact(stored);
}

Result<std::string> remove_ssh_server(const std::string& id, ssh::SshClientPool* pool) {
  std::vector<SSHServer> removed;
  auto edited = ssh::edit_ssh_servers([&](std::vector<SSHServer>& list) {
    auto keep = std::stable_partition(list.begin(), list.end(), [&](const SSHServer& s) { return s.id != id; });
    removed.assign(keep, list.end());
    list.erase(keep, list.end());
    return !removed.empty();
  });
  if (!edited) return make_error(fmt::format("Failed to remove server: {}", edited.error()));
  if (!*edited) return ipc::reply::boolean(false);
  log::infof(ssh::kSshLogTarget, "[SSH] Removed server: {}", id);
  forget_keys(removed);
  if (pool) pool->evict(id);
  return ipc::reply::boolean(true);
}

}  // namespace vantreel::commands::ssh_commands
