// The career page's cold load over a generated home of about 1 GB of session files (heatmap
// without its cache, store size, every Claude Code page of 30; side by side as the page asks for
// them, and one after another), against ccusage's session report
// on the same files in the same run; the warm heatmap beside it; and the news archive's
// load_all over a year of buckets against reading and parsing the same files.
//
// USAGE_SCAN_DIR (default: the system's temporary folder / vantreel-usage-scan) holds the
// generated home, made once and reused; USAGE_SCAN_MB sets its size (default 1024).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "services/news/pulse.hpp"
#include "services/news/pulse_archive.hpp"
#include "services/usage/heatmap.hpp"
#include "services/usage/session_listing.hpp"
#include "services/usage/session_log.hpp"
#include "services/usage/store_size.hpp"
#include "usage_scan/fixture_home.hpp"
#include "utils/fs.hpp"
#include "utils/platform/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace usage = vantreel::services::usage;
namespace news = vantreel::services::news;

fs::path scan_dir() {
  if (const char* d = std::getenv("USAGE_SCAN_DIR"); d && *d) return d;
  return fs::temp_directory_path() / "vantreel-usage-scan";
}

std::uint64_t scan_bytes() {
  if (const char* mb = std::getenv("USAGE_SCAN_MB"); mb && *mb) return std::strtoull(mb, nullptr, 10) << 20;
  return 1024ull << 20;
}

const fs::path& fixture_home() {
  static const fs::path home = [] {
    fs::path h = scan_dir() / "home";
    auto stats = vantreel::bench::make_fixture_home(h, scan_bytes());
    fmt::print(stderr, "fixture: {} MiB of session files, {} Claude Code and {} Codex files in {}\n",
               stats.jsonl_bytes >> 20, stats.claude_files, stats.codex_files, h.string());
    return h;
  }();
  return home;
}

// The second tree: 200 session files of 2,500 lines each (500 k lines).
const fs::path& line_tree_home() {
  static const fs::path home = [] {
    fs::path h = scan_dir() / "lines-home";
    auto stats = vantreel::bench::make_line_tree_home(h, 200, 500'000);
    fmt::print(stderr, "line tree: {} MiB of session files, {} Claude Code and {} Codex files in {}\n",
               stats.jsonl_bytes >> 20, stats.claude_files, stats.codex_files, h.string());
    return h;
  }();
  return home;
}

// The home the benchmark runs on: the line tree for the ones named "...Lines".
thread_local const fs::path* current_home = nullptr;
const fs::path& bench_home() { return current_home ? *current_home : fixture_home(); }

usage::StoreRoots roots() {
  return {.home = bench_home(), .local_app_data = bench_home() / ".local/share", .hermes_home_env = std::nullopt};
}
fs::path data_dir() { return bench_home() / ".vantreel"; }

// Every Claude Code page of 30 as the page asks for them: the next offset grows by the rows
// of a page, and paging ends with a page of fewer than 30. The number of sessions listed.
std::size_t list_all_claude_pages() {
  std::size_t listed = 0;
  for (std::uint64_t offset = 0;;) {
    auto page = usage::list_family_sessions(usage::Family::Claude, offset, 30, roots());
    listed += page.size();
    offset += page.size();
    if (page.size() < 30) return listed;
  }
}

// When each of the three jobs of a load ended, in milliseconds from the load's start.
struct LoadParts {
  double heatmap_ms = 0, bytes_ms = 0, pages_ms = 0;
};

// One cold load. The page asks for the heatmap, the byte total and the first session page side
// by side (each its own blocking job); `side_by_side` false runs the three one after another.

std::size_t career_cold_load(bool side_by_side, LoadParts& parts) {
  std::size_t sessions = 0;
  const auto start = std::chrono::steady_clock::now();
  auto since_start = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  auto heatmap = [&] {
    auto points = usage::compute_heatmap(roots(), data_dir(), std::chrono::system_clock::now());
    benchmark::DoNotOptimize(points);
    parts.heatmap_ms = since_start();
  };
  auto bytes = [&] {
    auto total = usage::sum_session_store_bytes(roots());
    benchmark::DoNotOptimize(total);
    parts.bytes_ms = since_start();
  };
  auto pages = [&] {
    sessions = list_all_claude_pages();
    parts.pages_ms = since_start();
  };
  if (side_by_side) {
    std::thread a(heatmap), b(bytes);
    pages();
    a.join();
    b.join();
  } else {
    heatmap();
    bytes();
    pages();
  }
  return sessions;
}

// User and system time of the whole process (every thread), in milliseconds.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

void cold_load(benchmark::State& state, bool side_by_side) {
  std::size_t sessions = 0;
  double cpu_ms = 0;
  LoadParts sum;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(usage::heatmap_cache_path(data_dir()));
    usage::forget_session_file_reads();
    const double cpu_before = process_cpu_ms();
    LoadParts parts;
    state.ResumeTiming();
    sessions = career_cold_load(side_by_side, parts);
    state.PauseTiming();
    cpu_ms += process_cpu_ms() - cpu_before;
    sum.heatmap_ms += parts.heatmap_ms;
    sum.bytes_ms += parts.bytes_ms;
    sum.pages_ms += parts.pages_ms;
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["claude_sessions"] = static_cast<double>(sessions);
  // The processor time of a load on all threads, beside the time it took.
  state.counters["cpu_ms"] = cpu_ms / n;
  // When each job ended, from the load's start: the last of them is the load's time.
  state.counters["heatmap_done_ms"] = sum.heatmap_ms / n;
  state.counters["bytes_done_ms"] = sum.bytes_ms / n;
  state.counters["pages_done_ms"] = sum.pages_ms / n;
  // What the load counted, outside the timing: heatmap lines (messages) and store bytes.
  std::uint64_t lines = 0;
  for (const auto& p : usage::compute_heatmap(roots(), data_dir(), std::chrono::system_clock::now())) lines += p.count;
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["bytes"] = static_cast<double>(usage::sum_session_store_bytes(roots()));
}

void BM_CareerColdLoad(benchmark::State& state) { cold_load(state, true); }
void BM_CareerColdLoadSequential(benchmark::State& state) { cold_load(state, false); }
void BM_CareerColdLoadLines(benchmark::State& state) {
  current_home = &line_tree_home();
  cold_load(state, true);
  current_home = nullptr;
}

// The three parts of a cold load alone, to see where its time goes.
void BM_ColdPartHeatmap(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(usage::heatmap_cache_path(data_dir()));
    usage::forget_session_file_reads();
    state.ResumeTiming();
    auto points = usage::compute_heatmap(roots(), data_dir(), std::chrono::system_clock::now());
    benchmark::DoNotOptimize(points);
  }
}
void BM_ColdPartStoreBytes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(usage::sum_session_store_bytes(roots()));
}
void BM_ColdPartClaudePages(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    usage::forget_session_file_reads();
    state.ResumeTiming();
    benchmark::DoNotOptimize(list_all_claude_pages());
  }
}

void BM_HeatmapWarm(benchmark::State& state) {
  usage::forget_session_file_reads();
  (void)usage::compute_heatmap(roots(), data_dir(), std::chrono::system_clock::now());  // fills the cache
  for (auto _ : state) {
    auto points = usage::compute_heatmap(roots(), data_dir(), std::chrono::system_clock::now());
    benchmark::DoNotOptimize(points);
  }
}

// ccusage's session report on the same home; its session count as a counter.
void run_ccusage(benchmark::State& state, const fs::path& script) {
  if (!fs::exists(script)) {
    state.SkipWithError(("not installed (npm install in bench): " + script.string()).c_str());
    return;
  }
  vantreel::platform::SpawnOptions o;
  o.program = "node";
  o.args = {script.string(), "session", "--json", "--offline"};
  o.env = {{"HOME", bench_home().string()}};
  o.env_remove = {"CLAUDE_CONFIG_DIR"};
  std::size_t sessions = 0;
  for (auto _ : state) {
    auto out = vantreel::platform::run_process(o);
    if (!out || !out->status.success()) {
      state.SkipWithError("ccusage failed");
      return;
    }
    state.PauseTiming();
    // 18.x: {"sessions": [...]} of Claude Code; 20.x: {"session": [{"agent": ...}]} of all agents.
    auto doc = nlohmann::json::parse(out->stdout_data, nullptr, false);
    sessions = 0;
    if (doc.is_object() && doc.contains("sessions")) sessions = doc["sessions"].size();
    if (doc.is_object() && doc.contains("session")) {
      for (const auto& s : doc["session"]) sessions += s.value("agent", "") == "claude";
    }
    state.ResumeTiming();
  }
  state.counters["claude_sessions"] = static_cast<double>(sessions);
}

void BM_Ccusage18Session(benchmark::State& state) {
  run_ccusage(state, fs::path(VANTREEL_BENCH_NODE_MODULES) / "ccusage/dist/index.js");
}
void BM_Ccusage20Session(benchmark::State& state) {
  run_ccusage(state, fs::path(VANTREEL_BENCH_NODE_MODULES) / "ccusage-current/src/cli.js");
}
void BM_Ccusage20SessionLines(benchmark::State& state) {
  current_home = &line_tree_home();
  run_ccusage(state, fs::path(VANTREEL_BENCH_NODE_MODULES) / "ccusage-current/src/cli.js");
  current_home = nullptr;
}

// A year of buckets, 200 items each.
const fs::path& pulse_data_dir() {
  static const fs::path dir = [] {
    fs::path d = scan_dir() / "pulse-year";
    if (fs::exists(d / ".done")) return d;
    fs::remove_all(d);
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 364);
    for (int day = 0; day < 365; ++day) {
      std::time_t t = std::chrono::system_clock::to_time_t(start + std::chrono::hours(24 * day));
      std::tm tm{};
      localtime_r(&t, &tm);
      std::string date = fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      std::vector<vantreel::records::NewsItem> items;
      for (int i = 0; i < 200; ++i) {
        vantreel::records::NewsItem it;
        it.id = fmt::format("{}-{}", date, i);
        it.site_id = "site";
        it.site_name = "Example News";
        it.source = "feed";
        it.title = fmt::format("Headline number {} of {} about models, tools and releases", i, date);
        it.url = fmt::format("https://news.example.com/{}/{}", date, i);
        it.published_at = fmt::format("{}T{:02d}:{:02d}:00Z", date, i % 24, i % 60);
        it.first_seen_at = it.published_at;
        it.title_en = it.title;
        items.push_back(std::move(it));
      }
      auto path = news::pulse_bucket_path(d, date, "en");
      if (!news::write_bucket(*path, date, "en", std::move(items))) std::abort();
    }
    vantreel::write_file_atomic(d / ".done", "").ok();
    return d;
  }();
  return dir;
}

void BM_PulseLoadAllYear(benchmark::State& state) {
  for (auto _ : state) {
    auto items = news::pulse_load_all(pulse_data_dir(), "en", std::chrono::system_clock::now());
    benchmark::DoNotOptimize(items);
    state.counters["items"] = static_cast<double>(items.size());
  }
}

// Baseline: read and parse the same bucket files with nlohmann (no merge, no sort).
void BM_PulseParseFilesNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& date : news::list_pulse_buckets(pulse_data_dir(), "en")) {
      auto text = vantreel::read_file(*news::pulse_bucket_path(pulse_data_dir(), date, "en"));
      auto doc = nlohmann::json::parse(*text);
      n += doc["items"].size();
    }
    benchmark::DoNotOptimize(n);
  }
}


BENCHMARK(BM_Ccusage18Session)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Ccusage20Session)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CareerColdLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Ccusage20SessionLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CareerColdLoadLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdPartHeatmap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdPartStoreBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdPartClaudePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CareerColdLoadSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HeatmapWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PulseParseFilesNlohmann)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PulseLoadAllYear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The machine's load as the ratios are printed: a same-run ratio still shifts with it.
std::string load_text() {
  double load[1];
  if (getloadavg(load, 1) != 1) return {};
  return fmt::format(" (1-minute load {:.1f})", load[0]);
}

// Prints the figures as ratios against their baselines of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* baseline, const char* ours) {
      auto b = times_.find(baseline), o = times_.find(ours);
      if (b == times_.end() || o == times_.end() || o->second <= 0) return;
      fmt::print("{} is {:.1f}x faster than {}{}\n", ours, b->second / o->second, baseline, load_text());
    };
    ratio("BM_Ccusage18Session", "BM_CareerColdLoad");
    ratio("BM_Ccusage18Session", "BM_CareerColdLoadSequential");
    ratio("BM_Ccusage20Session", "BM_CareerColdLoad");
    ratio("BM_Ccusage20Session", "BM_CareerColdLoadSequential");
    ratio("BM_Ccusage20SessionLines", "BM_CareerColdLoadLines");
    ratio("BM_Ccusage18Session", "BM_HeatmapWarm");
    ratio("BM_PulseParseFilesNlohmann", "BM_PulseLoadAllYear");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
