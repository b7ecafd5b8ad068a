// The self-update's download of a 256 MiB installer over loopback HTTPS (nginx as the peer), with
// its hashing and signature check, against `curl -o` of the same file from the same server in
// the same run; and how much the resident set grows while it downloads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include "curl_baseline.hpp"
#include "services/update/update_index.hpp"
#include "services/update/update_service.hpp"
#include "support/loopback_nginx.hpp"
#include "support/signed_release.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantreel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = 256u << 20;
const std::string kVersion = "2.0.0";

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

struct Setup {
  fs::path dir = fs::temp_directory_path() / ("vantreel-update-bench-" + std::to_string(::getpid()));
  std::unique_ptr<testing::SignedRelease> release;
  std::unique_ptr<testing::LoopbackNginx> nginx;
  services::update::UpdateSources sources;
  std::string file = services::update::installer_file_name(kVersion);

  Setup() {
    fs::create_directories(dir / "www" / "download" / "downloads");
    fs::create_directories(dir / "staging");
    release = std::make_unique<testing::SignedRelease>(dir / "keys");
    // A script that ends at once, then incompressible bytes up to the size.
    fs::path installer = dir / "www" / "download" / "downloads" / file;
    {
      std::ofstream out(installer, std::ios::binary);
      std::string head = "#!/bin/sh\nexit 0\n";
      out << head;
      std::mt19937_64 rng(7);
      std::vector<std::uint64_t> block(1 << 16);
      for (std::size_t written = head.size(); written < kSize;) {
        for (auto& w : block) w = rng();
        std::size_t n = std::min(kSize - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    auto sha = release->openssl_sha256_of(installer);
    std::string index = release->index(kVersion, file, kSize, sha);
    fs::path release_dir = dir / "www" / "maker" / "product" / "releases" / "download" / ("v" + kVersion);
    fs::create_directories(release_dir);
    fs::create_hard_link(installer, release_dir / file);
    std::ofstream(release_dir / services::update::index_file_name(kVersion)) << index;
    nginx = std::make_unique<testing::LoopbackNginx>(dir / "www", "", release->tls_identity());
    sources = release->sources(dir / "staging");
    sources.release_host = sources.mirror_host = nginx->url("");
  }
  ~Setup() {
    nginx.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void clear_staging() {
    for (const auto& e : fs::directory_iterator(dir / "staging")) fs::remove_all(e.path());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double curl_seconds = 0;

void BM_CurlOutput(benchmark::State& state) {
  auto& s = setup();
  curl_seconds = bench::curl_baseline(state, {s.nginx->url("/download/downloads/" + s.file), s.dir / "staging" / "curl.out",
                                              kSize, {"--cacert", s.release->tls_identity().ca_certificate.string()}});
}
BENCHMARK(BM_CurlOutput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_UpdateDownload(benchmark::State& state) {
  auto& s = setup();
  double total = 0;
  long growth = 0;
  for (auto _ : state) {
    services::update::UpdateService service(s.sources);
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak resident-set count
    long before = status_kib("VmRSS:");
    auto start = Clock::now();
    auto done = service.download_and_install(kVersion, {});
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) state.SkipWithError(done.error().c_str());
    growth = std::max(growth, status_kib("VmHWM:") - before);
    state.SetIterationTime(took);
    total += took;
    s.clear_staging();
  }
  double ours = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["throughput_vs_curl"] = curl_seconds / ours;
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_UpdateDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
