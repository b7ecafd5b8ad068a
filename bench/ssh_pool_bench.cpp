// Cost of one command on a pooled session (the liveness probe plus the command, as every agent
// tool pays it) against OpenSSH's ssh client over a ControlMaster connection to the same sshd, in
// the same run: the client process is started per command and reuses the master's connection.
// Both run "true". Read the median of 200 of each as a ratio (pooled / ControlMaster).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <memory>
#include <stdexcept>

#include "services/ssh/saved_servers.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "support/loopback_sshd.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/process.hpp"

namespace {

using namespace vantreel;
using testing::LoopbackSshd;

struct Peer {
  testing::TempHome home;
  LoopbackSshd sshd;
  Runtime rt{2, 2};
  services::ssh::SshClientPool pool;
  std::filesystem::path control = home.path() / "cm.sock";

  Peer() {
    records::SSHServer box{"box", "127.0.0.1", sshd.port(), LoopbackSshd::kUser, LoopbackSshd::kPassword, std::nullopt};
    if (!write_file_atomic(services::ssh::ssh_servers_path(), records::write_ssh_server_list_pretty({box})))
      throw std::runtime_error("cannot write the saved servers");
    platform::SpawnOptions master = ssh_command({"-o", "ControlMaster=yes", "-o", "ControlPersist=yes", "-f", "-N"});
    auto r = platform::run_process(master);
    if (!r || !r->status.success()) throw std::runtime_error("no ControlMaster: " + (r ? r->stderr_data : r.error()));
  }
  ~Peer() {
    auto exit = ssh_command({"-O", "exit"});
    (void)platform::run_process(exit);
  }

  platform::SpawnOptions ssh_command(std::vector<std::string> extra) const {
    platform::SpawnOptions o;
    o.program = "ssh";
    o.args = {"-F", "/dev/null", "-i", sshd.user_key().string(), "-o", "BatchMode=yes", "-o",
              "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o",
              "ControlPath=" + control.string(), "-p", std::to_string(sshd.port())};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.args.push_back(fmt::format("{}@127.0.0.1", LoopbackSshd::kUser));
    return o;
  }
};

// Made on first use and ended before the process exits (see main).
std::unique_ptr<Peer>& peer_slot() {
  static std::unique_ptr<Peer> p;
  return p;
}
Peer& peer() {
  if (!peer_slot()) peer_slot() = std::make_unique<Peer>();
  return *peer_slot();
}

void pooled(benchmark::State& state) {
  Peer& p = peer();
  auto run = [&] {
    auto op = services::agent::exec_over_ssh(p.pool, "true", "box", {});
    return boost::asio::co_spawn(p.rt.io(), std::move(op), boost::asio::use_future).get();
  };
  if (!run().success) state.SkipWithError("the pooled command failed");  // also opens the session
  for (auto _ : state) benchmark::DoNotOptimize(run());
}

void control_master(benchmark::State& state) {
  Peer& p = peer();
  platform::SpawnOptions o = p.ssh_command({});
  o.args.push_back("true");
  for (auto _ : state) {
    auto r = platform::run_process(o);
    if (!r || !r->status.success()) state.SkipWithError("ssh failed");
  }
}

}  // namespace

BENCHMARK(pooled)->Name("ssh/pooled_probe_and_command")->Iterations(1)->Repetitions(200)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(control_master)->Name("ssh/openssh_controlmaster")->Iterations(1)->Repetitions(200)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  peer_slot().reset();
}
