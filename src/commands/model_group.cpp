// The model list, secrets, probes and the model directory.
#include "commands/model_commands.hpp"
#include "commands/secret_commands.hpp"
#include "commands/groups.hpp"
#include "services/model_manager.hpp"

namespace vantreel::commands {

namespace {
namespace mc = commands::model_commands;
namespace sc = commands::secret_commands;
using services::AddModelInput;
using services::UpdateModelInput;
}  // namespace

void register_model_group(Registry& r) {
  r.sync("get_models", args(), [](Call& call) { return mc::get_models(mc::manager_for(call.app())); });

  r.sync("add_model", args(arg::record<AddModelInput>("input")), [](Call& call, AddModelInput input) {
    return mc::add_model(input, mc::manager_for(call.app()));
  });

  r.sync("update_model", args(arg::id("internalId"), arg::record<UpdateModelInput>("updates")),
         [](Call& call, std::string internal_id, UpdateModelInput updates) {
           return mc::update_model(internal_id, updates, mc::manager_for(call.app()));
         });

  r.sync("delete_model", args(arg::id("internalId")), [](Call& call, std::string internal_id) {
    return mc::delete_model(internal_id, mc::manager_for(call.app()));
  });

  // The probes, the secrets and the feed touch the network or the disk: blocking pool. The work is
  // a named local, not a temporary inside the co_await (g++ 12 mishandles such temporaries).
  r.async("ping_model", args(arg::id("internalId")),
          [](Call& call, std::string internal_id) -> Awaitable<Result<std::string>> {
            auto work = [manager = mc::manager_for(call.app()), internal_id = std::move(internal_id)] {
              return mc::ping_model(internal_id, manager);
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("test_model", args(arg::id("internalId"), arg::text("prompt"), arg::id("protocol")),
          [](Call& call, std::string internal_id, std::string prompt,
             std::string protocol) -> Awaitable<Result<std::string>> {
            auto work = [manager = mc::manager_for(call.app()), internal_id = std::move(internal_id),
                         prompt = std::move(prompt), protocol = std::move(protocol)] {
              return mc::test_model(internal_id, prompt, protocol, manager);
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("encrypt_secret", args(arg::text("plaintext")),
          [](Call& call, std::string plaintext) -> Awaitable<Result<std::string>> {
            auto work = [plaintext = std::move(plaintext)] { return sc::encrypt_secret(plaintext); };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("decrypt_secret", args(arg::text("encrypted")),
          [](Call& call, std::string encrypted) -> Awaitable<Result<std::string>> {
            auto work = [encrypted = std::move(encrypted)] { return sc::decrypt_secret(encrypted); };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.sync("is_key_destroyed", args(arg::id("internalId")), [](Call& call, std::string internal_id) {
    return sc::is_key_destroyed(internal_id, mc::manager_for(call.app()));
  });

  r.async("get_model_directory", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [directory = mc::directory_for(call.app())] { return mc::get_model_directory(directory); };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });
}

}  // namespace vantreel::commands
