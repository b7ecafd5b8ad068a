// The tool scan over every shipped definition with ten fake tools installed, each of whose version
// probes takes 200 ms. The probes run side by side, so a scan should cost about one probe: the
// figure is scan time ÷ the slowest single probe measured in the same run (target below 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "services/tools/catalogue.hpp"
#include "services/tools/tool_list.hpp"
#include "utils/platform/tool_probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace tools = vantreel::services::tools;
using Clock = std::chrono::steady_clock;

constexpr const char* kCommands[] = {"codex", "claude", "opencode", "qwen", "aider",
                                     "pi",    "grok",   "mimo",     "openclaw", "hermes"};

// A temporary HOME and a bin folder with the ten slow tools (and quick stand-ins for the python
// and npm queries of detection) as the whole PATH besides /usr/bin:/bin.
struct Machine {
  fs::path root;
  Machine() {
    std::string tmpl = (fs::temp_directory_path() / "vantreel-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::create_directories(root / "home");
    fs::create_directories(root / "bin");
    for (const char* c : kCommands) script(c, std::string("sleep 0.2\necho '") + c + " 1.0.0'\n");
    script("python", "exit 1\n");
    script("npm", "echo /nonexistent\n");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("PATH", ((root / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void script(const char* name, const std::string& body) {
    fs::path p = root / "bin" / name;
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs(("#!/bin/sh\n" + body).c_str(), f);
    std::fclose(f);
    fs::permissions(p, fs::perms::owner_all);
  }
};

Machine& machine() {
  static Machine m;
  return m;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Baseline: each probe alone; the slowest sets what a parallel scan should cost.
double slowest_probe() {
  double slowest = 0;
  for (const char* c : kCommands) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(vantreel::platform::probe_command_version(c));
    slowest = std::max(slowest, seconds_since(start));
  }
  return slowest;
}

void BM_SlowestProbe(benchmark::State& state) {
  machine();
  for (auto _ : state) {
    double s = slowest_probe();
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_SlowestProbe)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScanTools(benchmark::State& state) {
  machine();
  double baseline = slowest_probe();
  double total = 0;
  std::size_t installed = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto list = tools::scan_tools();
    double took = seconds_since(start);
    state.SetIterationTime(took);
    total += took;
    installed = 0;
    for (const auto& t : list) installed += t.installed && t.command && t.version == "1.0.0";
  }
  state.counters["probed_tools"] = static_cast<double>(installed);
  state.counters["slowest_probe_ms"] = baseline * 1000;
  state.counters["scan_over_slowest_probe"] = total / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_ScanTools)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {  // log lines go to standard output; the figures to the benchmark reporter
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
