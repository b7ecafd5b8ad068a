// Self-update.
#include "ipc/groups.hpp"

namespace vantreel::ipc {

void register_update_group(Registry& r) {
  r.async_unavailable("download_and_install_update", args(arg::text("version")));
}

}  // namespace vantreel::ipc
