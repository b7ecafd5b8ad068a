// The model download of one 2 GiB file over loopback HTTP (Debian's nginx serving a sparse file),
// against `curl -o` of the same file from the same server in the same run; and a resume after a
// cut at half, which must fetch only the missing half.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "curl_baseline.hpp"
#include "services/local_llm/model_download.hpp"
#include "support/loopback_nginx.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantreel;
using namespace vantreel::services::local_llm;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSize = 2ull << 30;

struct Setup {
  fs::path dir = fs::temp_directory_path() / ("vantreel-download-bench-" + std::to_string(::getpid()));
  fs::path out = dir / "out";
  std::unique_ptr<testing::LoopbackNginx> nginx;

  Setup() {
    fs::path file = dir / "www" / "hf" / "org" / "model" / "resolve" / "main" / "big.gguf";
    fs::create_directories(file.parent_path());
    fs::create_directories(out);
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, kSize);  // sparse: the server reads zeros without touching the disk
    nginx = std::make_unique<testing::LoopbackNginx>(dir / "www", "");
  }
  ~Setup() {
    nginx.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void clear() {
    for (const auto& e : fs::directory_iterator(out)) fs::remove_all(e.path());
  }
  DownloadOptions options() const {
    DownloadOptions o;
    o.origins = StoreOrigins::all_at(nginx->url(""));
    o.probes.window = std::chrono::milliseconds(50);
    return o;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double curl_seconds = 0;
double full_seconds = 0;

void BM_CurlOutput(benchmark::State& state) {
  auto& s = setup();
  curl_seconds = bench::curl_baseline(
      state, {s.nginx->url("/hf/org/model/resolve/main/big.gguf"), s.out / "curl.gguf", kSize, {"-f"}});
}
BENCHMARK(BM_CurlOutput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ModelDownload(benchmark::State& state) {
  auto& s = setup();
  double total = 0;
  for (auto _ : state) {
    DownloadState runs;
    ModelDownloader downloader(runs, s.options());
    auto start = Clock::now();
    auto done = downloader.download(s.out, "org/model", {"big.gguf"}, {});
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done || fs::file_size(s.out / "big.gguf") != kSize) state.SkipWithError(done ? "wrong size" : done.error().c_str());
    state.SetIterationTime(took);
    total += took;
    s.clear();
  }
  full_seconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["throughput_vs_curl"] = curl_seconds / full_seconds;
}
BENCHMARK(BM_ModelDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ResumeAtHalf(benchmark::State& state) {
  auto& s = setup();
  double total = 0;
  std::uint64_t fetched = 0;
  for (auto _ : state) {
    // What a cut at 50 % leaves: the first half in the temporary file.
    state.PauseTiming();
    {
      std::ofstream(s.out / "big.gguf.downloading", std::ios::binary).close();
      fs::resize_file(s.out / "big.gguf.downloading", kSize / 2);
    }
    state.ResumeTiming();
    DownloadState runs;
    DownloadOptions o = s.options();
    o.progress_interval = std::chrono::milliseconds(0);
    std::uint64_t first = 0, last = 0;
    auto start = Clock::now();
    auto done = ModelDownloader(runs, o).download(s.out, "org/model", {"big.gguf"}, [&](const DownloadProgress& p) {
      if (p.status != "downloading") return;
      if (first == 0) first = p.downloaded;
      last = p.downloaded;
    });
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done || fs::file_size(s.out / "big.gguf") != kSize) state.SkipWithError("resume failed");
    // Every event counts from the start of the file: the resumed transfer began at the half.
    if (first <= kSize / 2) state.SkipWithError("the transfer did not start at the half");
    fetched = last - kSize / 2;
    state.SetIterationTime(took);
    total += took;
    s.clear();
  }
  double ours = total / static_cast<double>(state.iterations());
  state.counters["time_vs_full"] = full_seconds > 0 ? ours / full_seconds : 0;
  state.counters["fetched_fraction"] = static_cast<double>(fetched) / static_cast<double>(kSize);
}
BENCHMARK(BM_ResumeAtHalf)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
