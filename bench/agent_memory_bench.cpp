// Peak resident memory of the agent's local tools on large inputs, each measured in a child
// process of its own (its VmHWM, read by the child at its end): file_read of a 400 MB file, and a
// shell command that prints 300 MB. Baseline of the same run: a child that builds the same run
// time and runs a tool on a one-byte input. With --unbounded, two more children show what holding
// the whole input costs (the file read whole, the output collected whole), for comparison.
//
// Run: agent_memory_bench [--unbounded]. Prints one line per child, in MB.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "services/agent/file_tools.hpp"
#include "services/agent/local_command.hpp"
#include "services/agent/server_access.hpp"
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

// One measurement in this (child) process; prints "peak_kb N ok|fail".
int child(std::string_view what, const std::string& arg) {
  Runtime rt{2, 2};
  ServerAccess none;
  AgentToolContext ctx{rt, none};
  bool ok = false;
  if (what == "read") {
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

void measure(const std::string& self, const char* label, const char* what, const std::string& arg) {
  platform::SpawnOptions o;
  o.program = self;
  o.args = {"--child", what, arg};
  auto r = platform::run_process(o);
  long kb = -1;
  std::string verdict = "fail";
  // The child's log lines come first; its figure is the last line.
  if (auto at = r ? r->stdout_data.rfind("peak_kb ") : std::string::npos; at != std::string::npos) {
    kb = std::strtol(r->stdout_data.c_str() + at + 8, nullptr, 10);
    verdict = r->stdout_data.find(" ok", at) != std::string::npos ? "ok" : "tool failed";
  }
  fmt::print("{:<44} peak RSS {:>8.1f} MB  ({})\n", label, kb / 1024.0, verdict);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--child") return child(argv[2], argv[3]);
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
  std::error_code ec;
  fs::remove_all(*folder, ec);
  return 0;
}
