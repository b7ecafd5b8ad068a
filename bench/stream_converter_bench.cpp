// Throughput of the streamed-answer converter on a recorded 2,000-chunk answer (reasoning, text
// and three tool calls with argument fragments), with allocations counted by a replaced global
// operator new. Reported: chunks per second on one core and heap allocations per chunk.
#include "services/codex_proxy/responses_stream.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/stream_handler.hpp"
#include "support/source_file.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// The replacement pairs operator new with malloc and operator delete with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vantreel::services::codex_proxy;

constexpr double kChunks = 2000;

std::string load_fixture() {
  const char* relative = "bench/fixtures/chat_stream_2000.sse";
  if (auto text = vantreel::testing::read_source_file(relative)) return std::move(*text);
  std::fprintf(stderr, "fixture %s not found\n", relative);
  std::abort();
}

const std::string& fixture() {
  static const std::string text = load_fixture();
  return text;
}

// The body as the upstream delivers it: one server-sent event per read.
const std::vector<std::string_view>& event_reads() {
  static const std::vector<std::string_view> reads = [] {
    std::vector<std::string_view> out;
    std::string_view all = fixture();
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find("\n\n", at);
      end = end == std::string_view::npos ? all.size() : end + 2;
      out.push_back(all.substr(at, end - at));
      at = end;
    }
    return out;
  }();
  return reads;
}

// The body in 16 KiB reads, cutting events and characters anywhere.
const std::vector<std::string_view>& block_reads() {
  static const std::vector<std::string_view> reads = [] {
    std::vector<std::string_view> out;
    std::string_view all = fixture();
    for (std::size_t at = 0; at < all.size(); at += 16384) out.push_back(all.substr(at, 16384));
    return out;
  }();
  return reads;
}

void report(benchmark::State& state, std::uint64_t allocations) {
  const double chunks = kChunks * static_cast<double>(state.iterations());
  state.counters["chunks_per_s"] = benchmark::Counter(chunks, benchmark::Counter::kIsRate);
  state.counters["allocs_per_chunk"] = static_cast<double>(allocations) / chunks;
}

// Baseline for the same run: only parse each chunk's JSON payload with nlohmann::json, which is
// the least work any converter of these chunks does. The converter's figure is read as a ratio
// against this one.
void BM_BaselineJsonParse(benchmark::State& state) {
  std::vector<std::string_view> payloads;
  for (auto read : event_reads()) {
    std::size_t at = read.find("data: ");
    if (at == std::string_view::npos) continue;
    std::string_view data = read.substr(at + 6);
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.remove_suffix(1);
    if (data != "[DONE]") payloads.push_back(data);
  }
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    std::size_t members = 0;
    for (auto data : payloads) members += nlohmann::json::parse(data).size();
    benchmark::DoNotOptimize(members);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  report(state, allocations);
}
BENCHMARK(BM_BaselineJsonParse)->Unit(benchmark::kMillisecond);

// The converter alone: text in, queued events taken out after every read.
void BM_StreamConverter(benchmark::State& state) {
  auto store = std::make_shared<SessionStore>();
  const auto& reads = event_reads();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    StreamConverter converter(store, std::string("gpt-5.1-codex"), {});
    converter.emit_lifecycle_start();
    std::vector<ResponseEvent> taken;
    converter.take_events(taken);
    std::size_t events = 0;
    for (auto read : reads) {
      converter.feed_sse_text(read);
      converter.take_events(taken);
      events += taken.size();
    }
    converter.end_of_stream();
    converter.take_events(taken);
    events += taken.size();
    benchmark::DoNotOptimize(events);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  report(state, allocations);
}
BENCHMARK(BM_StreamConverter)->Unit(benchmark::kMillisecond);

// The whole road the proxy runs: bytes in (UTF-8 check included), framed SSE events out.
void BM_ResponsesStream(benchmark::State& state, const std::vector<std::string_view>& (*reads_of)()) {
  auto store = std::make_shared<SessionStore>();
  const auto& reads = reads_of();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    ResponsesStream stream(store, std::string("gpt-5.1-codex"), {}, true);
    std::size_t bytes = 0;
    auto sink = [&](std::string_view frame) { bytes += frame.size(); };
    stream.start(sink);
    for (auto read : reads) stream.feed(read, sink);
    stream.end(sink);
    benchmark::DoNotOptimize(bytes);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  report(state, allocations);
}
BENCHMARK_CAPTURE(BM_ResponsesStream, event_reads, &event_reads)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResponsesStream, block_reads_16k, &block_reads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
