#include "services/ssh/saved_servers.hpp"

#include <fmt/format.h>

#include <mutex>

#include "records/unknown_members.hpp"
#include "utils/file_keep.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::ssh {

namespace {

namespace fs = std::filesystem;

std::mutex& list_mutex() {
  static std::mutex m;
  return m;
}

records::LoadResult<std::vector<records::SSHServer>> load() {
  auto file = records::load_ssh_server_list(ssh_servers_path());
  if (file.state == records::LoadState::Unreadable)
    log::errorf(kSshLogTarget, "[SSH] Failed to read ssh_servers.json: {}", file.error);
  return file;
}

}  // namespace

fs::path ssh_servers_path() { return platform::data_dir() / "config" / "ssh_servers.json"; }
fs::path ssh_known_hosts_path() { return platform::data_dir() / "config" / "ssh_known_hosts"; }

std::vector<records::SSHServer> load_ssh_servers_file() { return std::move(load()).value_or_default(); }

Result<bool> edit_ssh_servers(const std::function<bool(std::vector<records::SSHServer>&)>& edit) {
  std::lock_guard lock(list_mutex());
  auto file = load();
  if (!edit(file.value)) return false;
  if (!file.may_overwrite()) {
    // A regular file is kept aside with its bytes; anything else there is left alone and refused.
    // The reader's reason may quote the file (a password among it): say only what kind of fault.
    std::string why = file.state == records::LoadState::Unparsable ? "not a valid server list" : file.error;
    auto kept = keep_unusable_file(ssh_servers_path(), kSshLogTarget, "[SSH]");
    if (!kept) why += fmt::format("; it could not be moved aside: {}", kept.error());
    if (!kept || !*kept)
      return make_error(fmt::format("{} exists but could not be read ({}); it was left unchanged",
                                    platform::path_text(ssh_servers_path()), why));
  }
  // Members this build does not know stay in their records (found by id in the file as it was).
  std::string text = records::write_ssh_server_list_pretty(file.value);
  if (auto stored = read_file(ssh_servers_path()))
    text = records::keep_unknown_members(std::move(text), *stored, records::RecordDef<records::SSHServer>::schema(), "id");
  auto written = write_file_atomic(ssh_servers_path(), text, fs::perms::owner_read | fs::perms::owner_write);
  if (!written) {
    log::errorf(kSshLogTarget, "[SSH] Failed to write ssh_servers.json: {}", written.error());
    return make_error(fmt::format("Failed to write ssh_servers.json: {}", written.error()));
  }
  return true;
}

}  // namespace vantreel::services::ssh
