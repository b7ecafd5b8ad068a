#pragma once
// The baseline of the download benchmarks: `curl -o` of one file from the loopback server the
// benchmark runs against, timed the same way as the download it is compared with.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantreel::bench {

struct CurlDownload {
  std::string url;
  std::filesystem::path output;      // removed again after every run
  std::uint64_t size = 0;            // what the file must hold afterwards
  std::vector<std::string> options;  // for curl, after "-sS" (a CA file, "-f", ...)
};

// One manually timed run of curl per iteration of `state`; a run that fails or leaves a file of
// another size ends the benchmark with an error. Counts the bytes processed and answers the mean
// seconds of a run.
double curl_baseline(benchmark::State& state, const CurlDownload& download);

}  // namespace vantreel::bench
