// Self-update.
#include "commands/groups.hpp"

namespace vantreel::commands {

void register_update_group(Registry& r) {
  r.async_unavailable("download_and_install_update", args(arg::text("version")));
}

}  // namespace vantreel::commands
