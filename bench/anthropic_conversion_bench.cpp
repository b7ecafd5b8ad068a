// Anthropic Messages -> Chat Completions conversion of the local proxy, over requests the size
// Claude Code sends (20 tools with real schemas, 50 messages with tool rounds), and of answers back.
// Each conversion is measured from body text to body text (parse, convert, serialise) beside a
// bare parse and serialise of the same body; the ratio of the two is the figure.
#include "services/local_llm/anthropic_conversion.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using vantreel::services::local_llm::Json;

Json tool_schema(int i) {
  return {{"type", "object"},
          {"properties",
           {{"command", {{"type", "string"}, {"description", "The command to run for tool " + std::to_string(i)}}},
            {"timeout", {{"type", "number"}, {"description", "Optional timeout in milliseconds (max 600000)"}}},
            {"paths", {{"type", "array"}, {"items", {{"type", "string"}}}}},
            {"options", {{"type", "object"}, {"properties", {{"recursive", {{"type", "boolean"}}}}}}}}},
          {"required", {"command"}},
          {"additionalProperties", false},
          {"$schema", "http://json-schema.org/draft-07/schema#"}};
}

std::string claude_code_request() {
  Json tools = Json::array();
  for (int i = 0; i < 20; ++i)
    tools.push_back({{"name", "Tool" + std::to_string(i)},
                     {"description", std::string(1200, 'd') + " Usage notes for the tool, as Claude Code sends them."},
                     {"input_schema", tool_schema(i)}});
  Json messages = Json::array();
  messages.push_back({{"role", "user"}, {"content", {{{"type", "text"}, {"text", std::string(800, 'u')}}}}});
  for (int i = 0; messages.size() < 50; ++i) {
    std::string id = "toolu_" + std::to_string(i);
    messages.push_back({{"role", "assistant"},
                        {"content",
                         {{{"type", "text"}, {"text", "I will look at the file next."}},
                          {{"type", "tool_use"}, {"id", id}, {"name", "Tool" + std::to_string(i % 20)},
                           {"input", {{"command", "cat src/file_" + std::to_string(i) + ".cpp"}, {"timeout", 1000}}}}}}});
    messages.push_back({{"role", "user"},
                        {"content", {{{"type", "tool_result"}, {"tool_use_id", id},
                                      {"content", {{{"type", "text"}, {"text", std::string(2000, 'r')}}}}}}}});
  }
  Json system = Json::array({{{"type", "text"}, {"text", "You are Claude Code."}},
                             {{"type", "text"}, {"text", std::string(12000, 's')}, {"cache_control", {{"type", "ephemeral"}}}}});
  Json request = {{"model", "claude-sonnet-4-5"}, {"max_tokens", 32000}, {"stream", true}, {"temperature", 1},
                  {"system", system}, {"messages", messages}, {"tools", tools}, {"tool_choice", {{"type", "auto"}}},
                  {"metadata", {{"user_id", "user_abc"}}}};
  return request.dump();
}

std::string chat_answer() {
  Json calls = Json::array();
  for (int i = 0; i < 3; ++i)
    calls.push_back({{"id", "call_" + std::to_string(i)}, {"type", "function"},
                     {"function", {{"name", "Tool" + std::to_string(i)}, {"arguments", R"({"command":"ls -la src","timeout":1000})"}}}});
  Json answer = {{"id", "chatcmpl-1"}, {"object", "chat.completion"}, {"model", "qwen3-coder"},
                 {"choices", {{{"index", 0}, {"finish_reason", "tool_calls"},
                               {"message", {{"role", "assistant"}, {"content", std::string(1500, 'a')}, {"tool_calls", calls}}}}}},
                 {"usage", {{"prompt_tokens", 51234}, {"completion_tokens", 312}}}};
  return answer.dump();
}

void BM_RequestBareParseSerialise(benchmark::State& state) {
  const std::string body = claude_code_request();
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(body).dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
void BM_RequestConversion(benchmark::State& state) {
  const std::string body = claude_code_request();
  for (auto _ : state)
    benchmark::DoNotOptimize(vantreel::services::local_llm::anthropic_to_openai_request(Json::parse(body)).dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
void BM_AnswerBareParseSerialise(benchmark::State& state) {
  const std::string body = chat_answer();
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(body).dump());
}
void BM_AnswerConversion(benchmark::State& state) {
  const std::string body = chat_answer();
  for (auto _ : state)
    benchmark::DoNotOptimize(vantreel::services::local_llm::openai_to_anthropic_response(Json::parse(body), 1)->dump());
}

BENCHMARK(BM_RequestBareParseSerialise);
BENCHMARK(BM_RequestConversion);
BENCHMARK(BM_AnswerBareParseSerialise);
BENCHMARK(BM_AnswerConversion);

}  // namespace

BENCHMARK_MAIN();
