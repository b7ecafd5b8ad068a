#include "services/ssh/connection_test.hpp"

#include <fmt/format.h>

#include "services/secret_envelope.hpp"
#include "services/ssh/saved_servers.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::ssh {

std::string describe_ssh_connect_error(const SshError& error) {
  switch (error.kind) {
    case SshErrorKind::HostNotFound:
      return "Connection failed: Host not found (DNS resolution failed)";
    case SshErrorKind::ConnectRefused:
    case SshErrorKind::ConnectTimedOut:
      return "Connection failed: Connection timed out or refused";
    case SshErrorKind::AccessDenied:
      return "Connection failed: Permission denied by firewall";
    case SshErrorKind::OtherOs: {
      // The system's description and its number: "No route to host (os error 113)".
      std::string_view text = error.text;
      if (auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
      return fmt::format("Connection failed: {}", text);
    }
    default:
      return fmt::format("Connection failed: {}", error.text);
  }
}

Awaitable<records::SshTestResult> test_ssh_connection(std::string host, std::uint16_t port, std::string username,
                                                      std::string password, ConnectionTestOptions options) {
  log::infof(kSshLogTarget, "SSH test connection to {}@{}:{}", username, host, port);
  if (is_envelope(password)) password = decrypt_api_key(password);
  const auto started = std::chrono::steady_clock::now();
  SshConnectParams params{std::move(host), port, std::move(username), std::move(password),
                          options.known_hosts.empty() ? ssh_known_hosts_path() : options.known_hosts,
                          options.open_limit};
  auto open_op = open_ssh_session(std::move(params));
  OpenedSession opened = co_await std::move(open_op);
  if (!opened.session) co_return records::SshTestResult{false, describe_ssh_connect_error(opened.error)};
  auto run_op = run_ssh_command(opened.session, "uname -a", "", options.command_limit);
  SshExecResult ran = co_await std::move(run_op);
  if (!ran.ok) co_return records::SshTestResult{false, fmt::format("Connected but command failed: {}", ran.error.text)};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const std::string system = utf8::to_valid(ran.output.stdout_data);
  co_return records::SshTestResult{true, fmt::format("OK ({}ms) \u2014 {}", ms, utf8::trim(system))};
}

}  // namespace vantreel::services::ssh
