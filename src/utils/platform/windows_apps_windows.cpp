#include "utils/platform/windows_apps.hpp"

#include "utils/platform/data_dir.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

namespace {
constexpr std::chrono::seconds kWhereLimit{3};
}

// The known folder behind %LOCALAPPDATA%.
std::optional<std::filesystem::path> local_app_data() { return local_app_data_dir(); }

std::optional<std::filesystem::path> run_where(std::string_view file_name) {
  // "where" takes a pattern: a name holding wildcards or a "path:" part is not a file name.
  if (file_name.empty() || file_name.find_first_of("*?:\\/\"") != std::string_view::npos) return std::nullopt;
  auto where = find_in_path("where");
  if (!where) return std::nullopt;
  auto line = first_output_line(*where, {std::string(file_name)}, kWhereLimit);
  if (!line) return std::nullopt;
  return std::filesystem::path(utf8_to_wide(*line));
}

}  // namespace vantreel::platform
