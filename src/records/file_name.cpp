#include "records/file_name.hpp"

#include <fmt/format.h>

namespace vantreel::records {

Result<void> validate_file_name_component(std::string_view name, std::string_view what) {
  if (name.empty()) return make_error(fmt::format("invalid {}: must not be empty", what));
  if (name == "." || name == "..") return make_error(fmt::format("invalid {} `{}`: not a file name", what, name));
  // Control characters are not echoed: they would garble the log line the error ends up in.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return make_error(fmt::format("invalid {}: must not contain control characters", what));
  }
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':') {
      return make_error(fmt::format("invalid {} `{}`: must not contain `{}`", what, name, c));
    }
  }
  return {};
}

}  // namespace vantreel::records
