#pragma once
// Shared helpers of the agent tool tests: running a tool's task to its end, a stand-in for the
// saved servers that runs every command in Debian's dash on a temporary folder (and records it),
// and fixture lookup.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/agent/server_access.hpp"
#include "support/source_file.hpp"
#include "utils/platform/process.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent::test {

template <class T>
T run_sync(Runtime& rt, Awaitable<T> op) {
  return boost::asio::co_spawn(rt.io(), std::move(op), boost::asio::use_future).get();
}

// Saved servers played by dash on this machine: a command for a known id runs in `root` with HOME
// set to `home`; any other id fails as an unknown server. Every command is recorded; `fail_at`
// makes the n-th command (counted from 1) fail as a broken connection.
class DashServers : public ServerAccess {
 public:
  struct Sent {
    std::string server_id;
    std::string command;
  };

  DashServers(Runtime& rt, std::filesystem::path root, std::filesystem::path home, std::vector<std::string> known)
      : rt_(rt), root_(std::move(root)), home_(std::move(home)), known_(std::move(known)) {}

  Awaitable<Result<ServerCommandOutput>> run(std::string server_id, std::string command, std::stop_token,
                                             std::optional<std::size_t> keep_last, CommandUse) override {
    std::size_t n;
    {
      std::lock_guard lock(mu_);
      sent_.push_back({server_id, command});
      n = sent_.size();
    }
    if (std::find(known_.begin(), known_.end(), server_id) == known_.end())
      co_return make_error("SSH auto-connect failed: SSH server '" + server_id + "' not found in saved servers");
    if (fail_at && n == *fail_at) co_return make_error("SSH command failed: connection lost");
    platform::SpawnOptions o;
    o.program = "/bin/dash";
    o.args = {"-c", command};
    o.cwd = root_;
    o.env = {{"HOME", home_.string()}};
    platform::RunLimits limits;
    limits.keep_last = keep_last;
    auto work = [o, limits] { return platform::run_process(o, limits); };
    auto op = rt_.run_blocking(std::move(work));
    Result<platform::ProcessOutput> r = co_await std::move(op);
    if (!r) co_return make_error(r.error());
    co_return ServerCommandOutput{r->stdout_data, r->stderr_data,
                                  static_cast<std::uint32_t>(r->status.code_or_signal()), r->stdout_bytes,
                                  r->stderr_bytes};
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::optional<std::size_t> fail_at;

 private:
  Runtime& rt_;
  std::filesystem::path root_, home_;
  std::vector<std::string> known_;
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
};

// A file under tests/services/agent/fixtures; empty when missing.
inline std::string read_fixture(const std::string& name) {
  return testing::read_source_file(std::filesystem::path("tests/services/agent/fixtures") / name).value_or("");
}

}  // namespace vantreel::services::agent::test
