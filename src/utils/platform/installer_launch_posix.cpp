#include "utils/platform/installer_launch.hpp"

namespace vantreel::platform {

Result<void> check_installer_signature(const std::filesystem::path& /*installer*/) { return {}; }

}  // namespace vantreel::platform
