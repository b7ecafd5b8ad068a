#include "curl_baseline.hpp"

#include <chrono>
#include <system_error>

#include "utils/platform/process.hpp"

namespace vantreel::bench {

double curl_baseline(benchmark::State& state, const CurlDownload& download) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  double total = 0;
  for (auto _ : state) {
    platform::SpawnOptions o;
    o.program = "curl";
    o.args = {"-sS"};
    o.args.insert(o.args.end(), download.options.begin(), download.options.end());
    o.args.insert(o.args.end(), {"-o", download.output.string(), download.url});
    auto start = Clock::now();
    auto done = platform::run_process(o);
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::error_code ec;
    if (!done || !done->status.success() || fs::file_size(download.output, ec) != download.size)
      state.SkipWithError("curl failed");
    state.SetIterationTime(took);
    total += took;
    fs::remove(download.output, ec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * download.size));
  return total / static_cast<double>(state.iterations());
}

}  // namespace vantreel::bench
