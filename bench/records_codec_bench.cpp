// Record reading and writing against nlohmann parsing/dumping of the same text (compare ratios).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "records/model_config.hpp"

namespace {

using vantreel::records::ModelConfig;
using vantreel::records::ModelType;

std::string model_list_text(int n) {
  std::vector<ModelConfig> list;
  for (int i = 0; i < n; ++i) {
    list.push_back(ModelConfig{"id-" + std::to_string(i), "Model " + std::to_string(i), "gpt-4o",
                               "https://api.example.com/v1", "enc:v1:abcdefghijklmnopqrstuvwxyz0123456789", std::nullopt,
                               ModelType::CLOUD, true, std::nullopt, 123.456, std::nullopt});
  }
  return vantreel::records::write_pretty(list);
}

void BM_ReadModelList(benchmark::State& state) {
  const std::string text = model_list_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = vantreel::records::read_text<std::vector<ModelConfig>>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParseModelList(benchmark::State& state) {
  const std::string text = model_list_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteModelList(benchmark::State& state) {
  auto list = vantreel::records::read_text<std::vector<ModelConfig>>(model_list_text(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto s = vantreel::records::write_pretty(*list);
    benchmark::DoNotOptimize(s);
  }
}

void BM_NlohmannDumpModelList(benchmark::State& state) {
  auto v = nlohmann::ordered_json::parse(model_list_text(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto s = v.dump(2);
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_ReadModelList)->Arg(100);
BENCHMARK(BM_NlohmannParseModelList)->Arg(100);
BENCHMARK(BM_WriteModelList)->Arg(100);
BENCHMARK(BM_NlohmannDumpModelList)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
