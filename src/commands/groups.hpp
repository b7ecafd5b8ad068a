#pragma once
// One registration function per command group (src/commands/<group>_group.cpp). The groups are
// the "what": each declares its commands' arguments and binds them to the bodies beside it. The
// dispatcher in ipc/ is the mechanism and knows no group; the application hands it
// register_all_groups.
#include "ipc/command.hpp"
#include "ipc/reply.hpp"

namespace vantreel::commands {

using ipc::args;
using ipc::Call;
using ipc::Registry;
namespace arg = ipc::arg;
namespace reply = ipc::reply;

void register_settings_group(Registry& r);
void register_update_group(Registry& r);
void register_model_group(Registry& r);
void register_tool_group(Registry& r);
void register_agent_group(Registry& r);
void register_ssh_group(Registry& r);
void register_process_group(Registry& r);
void register_store_group(Registry& r);
void register_career_group(Registry& r);

inline void register_all_groups(Registry& r) {
  register_settings_group(r);
  register_update_group(r);
  register_model_group(r);
  register_tool_group(r);
  register_agent_group(r);
  register_ssh_group(r);
  register_process_group(r);
  register_store_group(r);
  register_career_group(r);
}

}  // namespace vantreel::commands
