#pragma once
// A saved SSH server ("ssh_servers.json" holds a list of them).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>

#include "records/codec.hpp"
#include "records/load_result.hpp"
#include "utils/result.hpp"

namespace vantreel::records {

struct SSHServer {
  std::string id;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;  // plain, or an "enc:v1:" envelope; stored as given
  std::optional<std::string> alias;

  bool operator==(const SSHServer&) const = default;
};

template <>
struct RecordDef<SSHServer> {
  static const RecordSchema& schema();
};

// "ssh_servers.json": a pretty array of servers.
Result<std::vector<SSHServer>> read_ssh_server_list(std::string_view text);
std::string write_ssh_server_list_pretty(const std::vector<SSHServer>& servers);
LoadResult<std::vector<SSHServer>> load_ssh_server_list(const std::filesystem::path& path);
// IPC replies: one server, or the list, compact.
std::string write_ssh_server_compact(const SSHServer& server);
std::string write_ssh_server_list_compact(const std::vector<SSHServer>& servers);

}  // namespace vantreel::records
