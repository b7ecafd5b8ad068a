// The model list, secrets, probes and the model directory.
#include "ipc/groups.hpp"

namespace vantreel::ipc {

void register_model_group(Registry& r) {
  r.sync_unavailable("get_models", args());
  r.sync_unavailable("add_model", args(arg::object("input", "AddModelInput")));
  r.sync_unavailable("update_model", args(arg::text("internalId"), arg::object("updates", "UpdateModelInput")));
  r.sync_unavailable("delete_model", args(arg::text("internalId")));
  r.async_unavailable("ping_model", args(arg::text("internalId")));
  r.async_unavailable("test_model", args(arg::text("internalId"), arg::text("prompt"), arg::text("protocol")));
  r.async_unavailable("encrypt_secret", args(arg::text("plaintext")));
  r.async_unavailable("decrypt_secret", args(arg::text("encrypted")));
  r.sync_unavailable("is_key_destroyed", args(arg::text("internalId")));
  r.async_unavailable("get_model_directory", args());
}

}  // namespace vantreel::ipc
