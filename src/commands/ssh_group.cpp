// The saved SSH servers and the connection test.
#include "commands/groups.hpp"
#include "commands/ssh_commands.hpp"
#include "records/codec.hpp"
#include "services/ssh/connection_test.hpp"

namespace vantreel::commands {

namespace {
namespace sc = commands::ssh_commands;
using services::ssh::SshClientPool;

// The file bodies block on the disk: they run on the blocking pool.
template <class F>
Awaitable<Result<std::string>> blocking(Call& call, F work) {
  auto op = call.runtime().run_blocking(std::move(work));
  auto result = co_await std::move(op);
  co_return result;
}
}  // namespace

void register_ssh_group(Registry& r) {
  r.async("load_ssh_servers", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [] { return sc::load_ssh_servers(); };
    auto op = blocking(call, std::move(work));
    co_return co_await std::move(op);
  });

  r.async("save_ssh_server",
          args(arg::id("id"), arg::id("host"), arg::u16("port"), arg::id("username"), arg::text("password"),
               arg::opt_text("alias")),
          [](Call& call, std::string id, std::string host, std::uint16_t port, std::string username,
             std::string password, std::optional<std::string> alias) -> Awaitable<Result<std::string>> {
            sc::SaveServerInput input{std::move(id), std::move(host), port, std::move(username), std::move(password),
                                      std::move(alias)};
            auto work = [input = std::move(input), pool = call.app().states().find<SshClientPool>()]() mutable {
              return sc::save_ssh_server(std::move(input), pool);
            };
            auto op = blocking(call, std::move(work));
            co_return co_await std::move(op);
          });

  r.async("remove_ssh_server", args(arg::id("id")),
          [](Call& call, std::string id) -> Awaitable<Result<std::string>> {
            auto work = [id = std::move(id), pool = call.app().states().find<SshClientPool>()] {
              return sc::remove_ssh_server(id, pool);
            };
            auto op = blocking(call, std::move(work));
            co_return co_await std::move(op);
          });

  r.async("ssh_test_connection",
          args(arg::id("host"), arg::u16("port"), arg::id("username"), arg::text("password")),
          [](Call&, std::string host, std::uint16_t port, std::string username,
             std::string password) -> Awaitable<Result<std::string>> {
            auto op = services::ssh::test_ssh_connection(std::move(host), port, std::move(username), std::move(password));
            records::SshTestResult result = co_await std::move(op);
            co_return records::write_compact(result);
          });
}

}  // namespace vantreel::commands
