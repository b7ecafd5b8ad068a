// The saved SSH servers and the connection test.
#include "commands/groups.hpp"

namespace vantreel::commands {

void register_ssh_group(Registry& r) {
  r.async_unavailable("load_ssh_servers", args());
  r.async_unavailable("save_ssh_server", args(arg::text("id"), arg::text("host"), arg::u16("port"),
                                              arg::text("username"), arg::text("password"), arg::opt_text("alias")));
  r.async_unavailable("remove_ssh_server", args(arg::text("id")));
  r.async_unavailable("ssh_test_connection",
                      args(arg::text("host"), arg::u16("port"), arg::text("username"), arg::text("password")));
}

}  // namespace vantreel::commands
