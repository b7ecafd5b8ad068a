// Throughput of the streamed-answer converter on a recorded 2,000-chunk answer (reasoning, text
// and three tool calls with argument fragments), with allocations counted by a replaced global
// operator new. Reported: chunks per second on one core and heap allocations per chunk, and (the
// figure to read) the converter's time per chunk as a ratio of a bare JSON parse of each chunk.
#include "services/codex_proxy/responses_stream.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/stream_handler.hpp"
#include "support/source_file.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>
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

// A short answer as the proxy bench's provider sends it: 200 text chunks, the finish chunk and
// [DONE], one server-sent event per read. Its fixed costs (the lifecycle events, the completed
// response kept for the session store) weigh ten times more per chunk than on the long fixture.
const std::vector<std::string_view>& text_200_reads() {
  static const std::string body = [] {
    std::string out;
    for (int i = 0; i < 200; ++i) {
      nlohmann::json c = {{"id", "chatcmpl-b"},
                          {"object", "chat.completion.chunk"},
                          {"choices", {{{"index", 0}, {"delta", {{"content", "t" + std::to_string(i) + " "}}}}}}};
      out += "data: " + c.dump() + "\n\n";
    }
    out += R"(data: {"id":"chatcmpl-b","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})" "\n\n";
    out += "data: [DONE]\n\n";
    return out;
  }();
  static const std::vector<std::string_view> reads = [] {
    std::vector<std::string_view> out;
    std::string_view all = body;
    for (std::size_t at = 0; at < all.size();) {
      std::size_t end = all.find("\n\n", at) + 2;
      out.push_back(all.substr(at, end - at));
      at = end;
    }
    return out;
  }();
  return reads;
}

// Each chunk's JSON payload of a set of reads, as the baseline parses it.
std::vector<std::string_view> payloads_of(const std::vector<std::string_view>& reads) {
  std::vector<std::string_view> out;
  for (auto read : reads) {
    std::size_t at = read.find("data: ");
    if (at == std::string_view::npos) continue;
    std::string_view data = read.substr(at + 6);
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.remove_suffix(1);
    if (data != "[DONE]") out.push_back(data);
  }
  return out;
}

const std::vector<std::string_view>& payloads() {
  static const std::vector<std::string_view> all = payloads_of(event_reads());
  return all;
}

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One pass of the baseline over every chunk.
std::size_t parse_pass(const std::vector<std::string_view>& chunks) {
  std::size_t members = 0;
  for (auto data : chunks) members += nlohmann::json::parse(data).size();
  return members;
}

// One pass of the converter over every read, its events taken as framed text after each.
std::size_t converter_pass(const std::shared_ptr<SessionStore>& store, std::string& taken,
                           const std::vector<std::string_view>& reads) {
  StreamConverter converter(store, std::string("gpt-5.1-codex"), {});
  converter.emit_lifecycle_start();
  converter.take_sse(taken);
  std::size_t bytes = 0;
  for (auto read : reads) {
    converter.feed_sse_text(read);
    converter.take_sse(taken);
    bytes += taken.size();
  }
  converter.end_of_stream();
  converter.take_sse(taken);
  return bytes + taken.size();
}

// One pass of the proxy's whole road over every read: bytes in (UTF-8 check included), each
// read's framed events taken in one piece.
std::size_t road_pass(const std::shared_ptr<SessionStore>& store, const std::vector<std::string_view>& reads) {
  ResponsesStream stream(store, std::string("gpt-5.1-codex"), {}, true);
  std::string out;
  stream.start_into(out);
  std::size_t bytes = out.size();
  for (auto read : reads) {
    out.clear();
    stream.feed_into(read, out);
    bytes += out.size();
  }
  out.clear();
  stream.end_into(out);
  return bytes + out.size();
}

// The figures to read: the converter's CPU time per chunk against the bare parse's
// (converter_to_parse_time, and road_to_parse_time for the proxy's whole road), passes of the
// three interleaved in each iteration so all see the same machine; with the allocations per chunk
// of each (counted by the operator new above), every fixed cost of a stream included. The reads:
// the 2,000-chunk fixture, or a 200-chunk text answer (several passes an iteration).
void BM_ConverterAgainstParse(benchmark::State& state, const std::vector<std::string_view>& (*reads_of)()) {
  const auto& reads = reads_of();
  const std::vector<std::string_view> chunks_json = payloads_of(reads);
  const int passes = reads.size() < 1000 ? 10 : 1;
  auto store = std::make_shared<SessionStore>();
  std::string taken;
  double parse_cpu = 0, convert_cpu = 0, road_cpu = 0;
  std::uint64_t parse_allocs = 0, convert_allocs = 0, road_allocs = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    std::uint64_t a0 = g_allocations.load(std::memory_order_relaxed);
    double t0 = thread_cpu_seconds();
    for (int i = 0; i < passes; ++i) benchmark::DoNotOptimize(parse_pass(chunks_json));
    double t1 = thread_cpu_seconds();
    std::uint64_t a1 = g_allocations.load(std::memory_order_relaxed);
    for (int i = 0; i < passes; ++i) benchmark::DoNotOptimize(converter_pass(store, taken, reads));
    double t2 = thread_cpu_seconds();
    std::uint64_t a2 = g_allocations.load(std::memory_order_relaxed);
    for (int i = 0; i < passes; ++i) benchmark::DoNotOptimize(road_pass(store, reads));
    double t3 = thread_cpu_seconds();
    std::uint64_t a3 = g_allocations.load(std::memory_order_relaxed);
    road_cpu += t3 - t2;
    road_allocs += a3 - a2;
    parse_cpu += t1 - t0;
    convert_cpu += t2 - t1;
    parse_allocs += a1 - a0;
    convert_allocs += a2 - a1;
    if (t1 > t0) ratios.push_back((t2 - t1) / (t1 - t0));
  }
  std::sort(ratios.begin(), ratios.end());
  const double chunks = static_cast<double>(chunks_json.size()) * passes * static_cast<double>(state.iterations());
  state.counters["chunks"] = static_cast<double>(chunks_json.size());
  state.counters["converter_to_parse_time"] = parse_cpu > 0 ? convert_cpu / parse_cpu : 0;
  if (!ratios.empty()) {
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_p50"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
  }
  state.counters["road_to_parse_time"] = parse_cpu > 0 ? road_cpu / parse_cpu : 0;
  state.counters["converter_allocs_per_chunk"] = static_cast<double>(convert_allocs) / chunks;
  state.counters["road_allocs_per_chunk"] = static_cast<double>(road_allocs) / chunks;
  state.counters["parse_allocs_per_chunk"] = static_cast<double>(parse_allocs) / chunks;
  state.counters["converter_chunks_per_cpu_s"] = convert_cpu > 0 ? chunks / convert_cpu : 0;
}
BENCHMARK_CAPTURE(BM_ConverterAgainstParse, fixture_2000, &event_reads)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConverterAgainstParse, text_200, &text_200_reads)->Unit(benchmark::kMillisecond);

// Baseline for the same run: only parse each chunk's JSON payload with nlohmann::json, which is
// the least work any converter of these chunks does. The converter's figure is read as a ratio
// against this one.
void BM_BaselineJsonParse(benchmark::State& state) {
  const auto& chunks = payloads();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    std::size_t members = 0;
    for (auto data : chunks) members += nlohmann::json::parse(data).size();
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
    std::string taken;
    converter.take_sse(taken);
    std::size_t bytes = 0;
    for (auto read : reads) {
      converter.feed_sse_text(read);
      converter.take_sse(taken);
      bytes += taken.size();
    }
    converter.end_of_stream();
    converter.take_sse(taken);
    bytes += taken.size();
    benchmark::DoNotOptimize(bytes);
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
