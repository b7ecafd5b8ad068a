#include "records/ssh_server.hpp"

namespace vantreel::records {

const RecordSchema& RecordDef<SSHServer>::schema() {
  static const RecordSchema s = Record<SSHServer>("SSHServer")
                                    .field("id", &SSHServer::id)
                                    .field("host", &SSHServer::host)
                                    .field("port", &SSHServer::port)
                                    .field("username", &SSHServer::username)
                                    .field("password", &SSHServer::password)
                                    .with_default()
                                    .field("alias", &SSHServer::alias)
                                    .with_default()
                                    .omit_unset()
                                    .build();
  return s;
}

Result<std::vector<SSHServer>> read_ssh_server_list(std::string_view text) {
  return read_text<std::vector<SSHServer>>(text);
}
std::string write_ssh_server_list_pretty(const std::vector<SSHServer>& servers) { return write_pretty(servers); }
LoadResult<std::vector<SSHServer>> load_ssh_server_list(const std::filesystem::path& path) {
  return load_file_with<std::vector<SSHServer>>(path, read_ssh_server_list);
}
std::string write_ssh_server_compact(const SSHServer& server) { return write_compact(server); }
std::string write_ssh_server_list_compact(const std::vector<SSHServer>& servers) { return write_compact(servers); }

}  // namespace vantreel::records
