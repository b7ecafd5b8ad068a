#include "records/file_name.hpp"

#include <fmt/format.h>

namespace vantreel::records {

Result<void> validate_file_name_component(std::string_view name) {
  if (name.empty()) return make_error("invalid name: must not be empty");
  if (name == "." || name == "..") return make_error(fmt::format("invalid name `{}`: not a file name", name));
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return make_error("invalid name: must not contain control characters");
  }
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':') {
      return make_error(fmt::format("invalid name `{}`: must not contain `{}`", name, c));
    }
  }
  return {};
}

}  // namespace vantreel::records
