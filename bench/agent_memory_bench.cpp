// Peak resident memory of the agent's tools on large inputs, each measured in a child process of
// its own (its VmHWM, read by the child at its end): file_read of a 400 MB file, a shell command
// that prints 300 MB, and the same command on a saved server (a real sshd on loopback, from the
// tests' fixture; the server's own processes are not the child's). Baselines of the same run: a
// child that builds the same run time (and, for the server, the same pool and session) and runs
// the tool on a one-byte input. With --unbounded, more children show what holding the whole input
// costs (the file read whole, the output collected whole here and from the server).
//
// Run: agent_memory_bench [--unbounded] (as root, for the sshd fixture; without it the server
// cases are left out). Prints one line per child, in MB.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "services/agent/file_tools.hpp"
#include "services/agent/local_command.hpp"
#include "services/agent/server_access.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "support/loopback_sshd.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/process.hpp"
#include "utils/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantreel;
using namespace vantreel::services::agent;

constexpr std::uint64_t kFileBytes = 400'000'000;
constexpr std::uint64_t kOutputBytes = 300'000'000;

// The child's peak resident set in kB, from /proc/self/status.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

template <class T>
T run_sync(Runtime& rt, Awaitable<T> op) {
  return boost::asio::co_spawn(rt.io(), std::move(op), boost::asio::use_future).get();
}

// The pool of a child that works on the fixture's server: `where` is "{port} {known-hosts file}".
std::unique_ptr<services::ssh::SshClientPool> server_pool(const std::string& where) {
  const auto space = where.find(' ');
  services::ssh::SshPoolOptions options;
  const auto port = static_cast<std::uint16_t>(std::stoi(where.substr(0, space)));
  options.known_hosts = where.substr(space + 1);
  options.load_servers = [port] {
    return std::vector<records::SSHServer>{
        {"box", "127.0.0.1", port, vantreel::testing::LoopbackSshd::kUser, vantreel::testing::LoopbackSshd::kPassword,
         std::nullopt}};
  };
  return std::make_unique<services::ssh::SshClientPool>(std::move(options));
}

// One command on the server: shaped as the agent's tool does, or (whole) its raw streams kept whole.
bool run_remote(Runtime& rt, const std::string& where, const std::string& command, bool whole) {
  auto pool = server_pool(where);
  if (!whole) return run_sync(rt, exec_over_ssh(*pool, command, "box", {})).success;
  auto raw = [&]() -> Awaitable<bool> {
    auto r = co_await pool->run("box", command, {}, std::nullopt, services::agent::CommandUse::Content);
    co_return r.ok() && r->exit_status == 0;
  };
  return run_sync(rt, raw());
}

// One measurement in this (child) process; prints "peak_kb N ok|fail".
int child(std::string_view what, const std::string& arg, const std::string& where) {
  Runtime rt{2, 2};
  ServerAccess none;
  AgentToolContext ctx{rt, none};
  bool ok = false;
  if (what == "remote" || what == "remote-whole") {
    ok = run_remote(rt, where, arg, what == "remote-whole");
  } else if (what == "read") {
    ok = run_sync(rt, read_file_on_target(ctx, arg, "local")).success;
  } else if (what == "exec") {
    ok = run_sync(rt, exec_local_command(rt, arg)).success;
  } else if (what == "read-whole") {
    ok = platform::read_file_contents(fs::path(arg)).ok();
  } else if (what == "exec-whole") {
    platform::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", arg};
    ok = platform::run_process(o).ok();
  }
  fmt::print("peak_kb {} {}\n", peak_kb(), ok ? "ok" : "fail");
  return 0;
}

void measure(const std::string& self, const char* label, const char* what, const std::string& arg,
             const std::string& where = "") {
  platform::SpawnOptions o;
  o.program = self;
  o.args = {"--child", what, arg, where};
  auto r = platform::run_process(o);
  long kb = -1;
  std::string verdict = "fail";
  // The child's log lines come first; its figure is the last line.
  if (auto at = r ? r->stdout_data.rfind("peak_kb ") : std::string::npos; at != std::string::npos) {
    kb = std::strtol(r->stdout_data.c_str() + at + 8, nullptr, 10);
    verdict = r->stdout_data.find(" ok", at) != std::string::npos ? "ok" : "tool failed";
  }
  fmt::print("{:<50} peak RSS {:>8.1f} MB  ({})\n", label, kb / 1024.0, verdict);
}

// The server cases, against a real sshd on loopback.
void measure_on_server(const std::string& self, const fs::path& folder, const std::string& flood, bool unbounded) {
  std::unique_ptr<vantreel::testing::LoopbackSshd> sshd;
  try {
    sshd = std::make_unique<vantreel::testing::LoopbackSshd>();
  } catch (const std::exception& e) {
    fmt::print("server cases left out: {}\n", e.what());
    return;
  }
  const std::string where = fmt::format("{} {}", sshd->port(), (folder / "known_hosts").string());
  measure(self, "baseline: server command printing 1 byte", "remote", "printf x", where);
  measure(self, "server command printing 300 MB", "remote", flood, where);
  if (unbounded) measure(self, "for comparison: 300 MB from the server held whole", "remote-whole", flood, where);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--child") return child(argv[2], argv[3], argv[4]);
  const bool unbounded = argc == 2 && std::string_view(argv[1]) == "--unbounded";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto folder = platform::make_private_folder(fs::temp_directory_path(), "vantreel-memory-bench-");
  if (!folder) {
    fmt::print(stderr, "no temporary folder: {}\n", folder.error());
    return 1;
  }
  // A sparse file: its 400 MB of zeros cost no disk.
  const fs::path big = *folder / "big.txt";
  const fs::path small = *folder / "small.txt";
  { std::ofstream(big).put('a'); }
  fs::resize_file(big, kFileBytes);
  { std::ofstream(small).put('a'); }
  const std::string flood = fmt::format("head -c {} /dev/zero | tr '\\0' x", kOutputBytes);

  measure(self, "baseline: file_read of 1 byte", "read", small.string());
  measure(self, "baseline: command printing 1 byte", "exec", "printf x");
  measure(self, "file_read of a 400 MB file", "read", big.string());
  measure(self, "shell command printing 300 MB", "exec", flood);
  if (unbounded) {
    measure(self, "for comparison: the 400 MB file read whole", "read-whole", big.string());
    measure(self, "for comparison: 300 MB of output held whole", "exec-whole", flood);
  }
  measure_on_server(self, *folder, flood, unbounded);
  std::error_code ec;
  fs::remove_all(*folder, ec);
  return 0;
}
