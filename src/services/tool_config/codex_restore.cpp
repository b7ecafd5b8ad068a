#include "services/tool_config/codex_restore.hpp"
#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include <system_error>

#include "services/tool_config/codex_canonical.hpp"
#include "services/tool_config/codex_writer.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/tool_routes.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace {

// config.toml without our settings; kept aside first when it changes.
Result<void> take_out_of_config(const std::filesystem::path& config_toml, const std::filesystem::path& backup) {
  auto current = read_tool_file(config_toml);
  if (!current)
    return make_error(fmt::format("could not read {}: {}", platform::shown_path(config_toml), current.error()));
  if (!*current) return {};  // never a file the user does not have
  const std::string& text = **current;
  const std::string cleaned = take_out_codex_settings(text);
  if (cleaned == text) return {};
  if (auto kept = write_tool_file(backup, text, kSecretFileMode); !kept)
    return make_error(fmt::format("could not keep a copy of {}: {}", platform::shown_path(config_toml), kept.error()));
  if (cleaned.find_first_not_of(" \t\r\n") == std::string::npos) return remove_tool_file(config_toml);
  return write_tool_file(config_toml, cleaned);
}

Result<void> put_auth_back(const std::filesystem::path& backup, const std::filesystem::path& auth) {
  if (!path_exists(backup)) return {};
  auto bytes = read_file(backup);
  if (!bytes) return make_error(fmt::format("could not read the kept auth.json: {}", bytes.error()));
  // The backup is the only copy of the user's own credentials: it goes only once they are back.
  if (auto written = write_tool_file(auth, *bytes, kSecretFileMode); !written)
    return make_error(fmt::format("could not put auth.json back: {}", written.error()));
  std::error_code ec;
  std::filesystem::remove(backup, ec);
  return {};
}

}  // namespace

records::ToolConfigResult restore_codex(std::string_view tool_id, const std::filesystem::path& config_toml) {
  const std::filesystem::path data_dir = home_data_dir();
  if (auto cleaned = take_out_of_config(config_toml, data_dir / "codex-config.bak.toml"); !cleaned)
    return records::ToolConfigResult::failure(fmt::format("Failed to restore Codex config: {}", cleaned.error()));
  if (auto put = put_auth_back(data_dir / "codex-auth.bak.json", config_toml.parent_path() / "auth.json"); !put)
    return records::ToolConfigResult::failure(fmt::format("Failed to restore Codex config: {}", put.error()));
  std::error_code ec;
  std::filesystem::remove(data_dir / "codex.json", ec);
  return records::ToolConfigResult::ok(restored_message(codex_tool_label(tool_id), false));
}

}  // namespace vantreel::services::tool_config
