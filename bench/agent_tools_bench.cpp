// Cost of the agent tools' two whole-text passes over large inputs: html_to_text on a page of
// 5 MiB (and 10 MiB, to see it stay linear) and shape_command_output on 50 MiB (and 100 MiB) of
// command output. Baseline for the same run: a copy of the same bytes with ASCII letters
// lower-cased, the least work any pass over them does. Read each figure as a ratio against the
// baseline of the same size.
#include "services/agent/command_output.hpp"
#include "services/agent/html_to_text.hpp"
#include "utils/utf8.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace vantreel::services::agent;

constexpr std::size_t kMiB = 1024 * 1024;

// Markup with text, attributes, scripts, comments and multi-byte characters.
std::string page(std::size_t bytes) {
  static const std::string block =
      "<div class=\"row\"><p>Install the tool with <code>npm i -g tool</code> &amp; run it.</p>"
      "<script type=\"text/javascript\">var a = 1 < 2 ? \"x\" : \"y\";</script>"
      "<!-- note --><span>caf\xC3\xA9 \xE2\x82\xAC \xE4\xBD\xA0\xE5\xA5\xBD</span>\n</div>\n";
  std::string out;
  out.reserve(bytes + block.size());
  while (out.size() < bytes) out += block;
  return out;
}

// Lines of a build log, with multi-byte characters.
std::string output(std::size_t bytes) {
  static const std::string line = "  Compiling crate v0.1.0 (/home/user/\xE9\xA1\xB9\xE7\x9B\xAE) \xE2\x9C\x93 done\n";
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  return out;
}

std::string copy_lower(const std::string& text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void BM_BaselineCopyLower_Page(benchmark::State& state) {
  std::string text = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(copy_lower(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_HtmlToText(benchmark::State& state) {
  std::string text = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(html_to_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BaselineCopyLower_Output(benchmark::State& state) {
  std::string text = output(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(copy_lower(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Nine tenths on standard output, one tenth on standard error.
void BM_ShapeCommandOutput(benchmark::State& state) {
  std::string text = output(static_cast<std::size_t>(state.range(0)));
  std::string_view all = text;
  std::string_view out = all.substr(0, all.size() / 10 * 9);
  std::string_view err = all.substr(out.size());
  for (auto _ : state) benchmark::DoNotOptimize(shape_command_output(out, err, 0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// What the local runner does with a process's output: repair both streams as UTF-8, then shape.
void BM_DecodeAndShape(benchmark::State& state) {
  std::string text = output(static_cast<std::size_t>(state.range(0)));
  std::string_view all = text;
  std::string_view out = all.substr(0, all.size() / 10 * 9);
  std::string_view err = all.substr(out.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(shape_command_output(vantreel::utf8::to_valid(out), vantreel::utf8::to_valid(err), 0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_BaselineCopyLower_Page)->Arg(5 * kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlToText)->Arg(5 * kMiB)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineCopyLower_Output)->Arg(50 * kMiB)->Arg(100 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeCommandOutput)->Arg(50 * kMiB)->Arg(100 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndShape)->Arg(50 * kMiB)->Arg(100 * kMiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
