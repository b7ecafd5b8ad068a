#include "utils/file_keep.hpp"

#include <string>
#include <system_error>

#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel {

Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path target = path;
    target += n == 1 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
    if (auto moved = platform::rename_no_replace(path, target); !moved) return make_error(moved.error());
    else if (!*moved) continue;
    return target;
  }
  return make_error("too many earlier copies");
}

Result<std::optional<std::filesystem::path>> keep_unusable_file(const std::filesystem::path& path,
                                                                std::string_view log_target, std::string_view tag) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular)
    return std::optional<std::filesystem::path>();
  auto kept = move_aside(path);
  if (!kept) return make_error(kept.error());
  log::warnf(log_target, "{} {} could not be read; kept as {}", tag, platform::path_text(path), platform::path_text(*kept));
  return std::optional<std::filesystem::path>(std::move(*kept));
}

}  // namespace vantreel
