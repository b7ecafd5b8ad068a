#pragma once
// The saved SSH servers: "config/ssh_servers.json" in the data folder, a pretty JSON array of
// SSHServer records.
//
// Readers never fail (a missing, unreadable or invalid file reads as no servers). Every change
// goes through edit_ssh_servers, which holds one process-wide mutex around the read, the change
// and the write, and writes through a temporary file and a rename (owner-only). A file that exists
// but could not be read or parsed is moved aside with its bytes before the first write
// ("ssh_servers.json.corrupt", then ".corrupt.2", ...; the log says so), so that a damaged list is
// never lost to a shorter one; anything but a regular file there is never replaced (the write is
// refused). Members of a record that this build does not know stay in it through every edit.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/ssh_server.hpp"
#include "utils/result.hpp"

namespace vantreel::services::ssh {

// The module path that the "[SSH]" lines carry.
inline constexpr std::string_view kSshLogTarget = "vantreel_core::commands::ssh_commands";

std::filesystem::path ssh_servers_path();
// Beside it: the host keys we trust.
std::filesystem::path ssh_known_hosts_path();

// The saved list in file order; empty on any problem ("[SSH] Failed to read ssh_servers.json: {}"
// at Error level when the file exists but cannot be read).
std::vector<records::SSHServer> load_ssh_servers_file();

// Reads the list, lets `edit` change it and writes it back when `edit` answers true. A failed
// write, or a file that could neither be read nor moved aside, is the error (the file is left as
// it was).
Result<bool> edit_ssh_servers(const std::function<bool(std::vector<records::SSHServer>&)>& edit);

}  // namespace vantreel::services::ssh
