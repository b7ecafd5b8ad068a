#pragma once
// Bodies of the saved-server commands and the connection test. Each answers the compact JSON text
// of its reply or a failure text (a save that could not be written is a failure, never a reply).
// A change or removal of a saved server evicts its pooled session. A trusted host key belongs to
// a host and port, not to a saved server: saving a server keeps it, and it is forgotten only when
// an edit moves a server to another host or port (the old address's key, unless another saved
// server still uses that address) or when the user removes the server (its key, so that adding it
// again trusts the key it then meets).
#include <optional>
#include <string>

#include "services/ssh/ssh_pool.hpp"
#include "utils/result.hpp"

namespace vantreel::commands::ssh_commands {

struct SaveServerInput {
  std::string id, host;
  std::uint16_t port = 0;
  std::string username, password;
  std::optional<std::string> alias;
};

// The pool may be absent (a build or test without one): then nothing is evicted.
Result<std::string> load_ssh_servers();
Result<std::string> save_ssh_server(SaveServerInput input, services::ssh::SshClientPool* pool);
Result<std::string> remove_ssh_server(const std::string& id, services::ssh::SshClientPool* pool);

}  // namespace vantreel::commands::ssh_commands
