#pragma once
// The connection test of the server editor: a fresh session (not pooled) with the values of the
// form, "uname -a" on it, and one line for the user. The host key is checked as for any session.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "records/reply_records.hpp"
#include "services/ssh/ssh_client.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::ssh {

struct ConnectionTestOptions {
  std::filesystem::path known_hosts;  // empty: the data folder's
  std::chrono::milliseconds open_limit = kDefaultOpenLimit;
  std::chrono::milliseconds command_limit = std::chrono::seconds(20);
};

// The user's line for a session that could not be opened, by the kind of the error.
std::string describe_ssh_connect_error(const SshError& error);

Awaitable<records::SshTestResult> test_ssh_connection(std::string host, std::uint16_t port, std::string username,
                                                      std::string password, ConnectionTestOptions options = {});

}  // namespace vantreel::services::ssh
