#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include <system_error>

#include "services/tool_config/tool_file_ledger.hpp"
#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/file_leftovers.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& folder, const fs::path& path) {
  fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

Result<fs::path> checked_link_target(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  auto refuse = [&](const fs::path& shown) -> Result<fs::path> {
    return make_error(fmt::format(
        "{} is a symbolic link to {}, which is not a regular file of yours inside your home folder; it was left "
        "unchanged",
        platform::shown_path(path), platform::shown_path(shown)));
  };
  if (ec) return refuse(fs::read_symlink(path, ec));
  auto home = platform::home_dir();
  fs::path home_real = home ? fs::canonical(*home, ec) : fs::path();
  if (!home || ec || !inside(home_real, target)) return refuse(target);
  if (fs::symlink_status(target, ec).type() != fs::file_type::regular || !platform::owned_by_current_user(target))
    return refuse(target);
  return target;
}

}  // namespace

Result<fs::path> write_target(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::symlink) return path;
  return checked_link_target(path);
}

Result<void> write_tool_file(const fs::path& path, std::string_view text, std::optional<fs::perms> perms) {
  auto target = write_target(path);
  if (!target) return make_error(target.error());
  if (auto* session = active_write_session())
    if (auto kept = session->before_change(path); !kept) return kept;
  return write_file_atomic(*target, text, perms);
}

Result<void> remove_tool_file(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
  if (auto* session = active_write_session())
    if (auto kept = session->before_change(path); !kept) return kept;
  fs::remove(path, ec);
  if (ec) return make_error(ec.message());
  return {};
}

Result<std::optional<std::string>> read_tool_file(const fs::path& path) {
  platform::ReadFailure failure;
  auto bytes = platform::read_file_contents(path, &failure);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (failure.missing) return std::optional<std::string>();
  return make_error(bytes.error());
}

}  // namespace vantreel::services::tool_config
