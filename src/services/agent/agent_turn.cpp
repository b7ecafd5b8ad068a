#include "services/agent/agent_turn.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

#include "services/agent/tool_arguments.hpp"
#include "services/agent/tool_catalogue.hpp"
#include "services/agent/tool_dispatch.hpp"
#include "services/model_url.hpp"
#include "services/secret_envelope.hpp"
#include "utils/json_string.hpp"

namespace vantreel::services::agent {

namespace {

namespace asio = boost::asio;
using nlohmann::json;
using records::ContentBlock;
using records::Message;

json event(std::string_view type, json data = json::object()) { return agent_event(type, std::move(data)); }

json state_event(std::string_view state) { return event("state", {{"state", state}}); }

bool is_read_only(const std::string& name) {
  static constexpr std::string_view kReadOnly[] = {"file_read", "grep", "glob", "web_fetch", "get_sudo_password"};
  return std::find(std::begin(kReadOnly), std::end(kReadOnly), name) != std::end(kReadOnly);
}

// The tool's input as kept in the history: the parsed arguments when they are an object, else an
// empty object (the call itself was answered with the parse failure). Arguments deeper than a
// saved history can read back are kept as an empty object too, though the call runs with them:
// the history must stay readable.
nlohmann::ordered_json input_of(const std::string& arguments) {
  if (json_string::nests_deeper_than(arguments, records::kMaxToolInputDepth)) return nlohmann::ordered_json::object();
  auto parsed = parse_tool_arguments(arguments);
  if (!parsed || !parsed->is_object()) return nlohmann::ordered_json::object();
  return std::move(*parsed);
}

Message assistant_message(const LlmReply& reply) {
  if (reply.tool_calls.empty() && reply.thinking.empty()) return {"assistant", reply.text};
  std::vector<ContentBlock> blocks;
  if (!reply.thinking.empty()) blocks.push_back(records::ThinkingBlock{reply.thinking, reply.signature});
  if (!reply.text.empty()) blocks.push_back(records::TextBlock{reply.text});
  for (const auto& c : reply.tool_calls) blocks.push_back(records::ToolUseBlock{c.id, c.name, input_of(c.arguments)});
  return {"assistant", std::move(blocks)};
}

Awaitable<std::vector<ToolOutcome>> run_parallel(const AgentToolContext& ctx, const std::vector<LlmToolCall>& calls,
                                                 const std::vector<std::string>& server_ids) {
  auto strand = asio::make_strand(ctx.runtime.executor());
  std::vector<ToolOutcome> outcomes(calls.size());
  asio::experimental::channel<void(boost::system::error_code, std::size_t)> done(strand, calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Every call reports back, whatever happens to it, or the batch would wait for it for ever.
    auto one = [&, i]() -> Awaitable<void> {
      try {
        auto op = execute_agent_tool(ctx, calls[i].name, calls[i].arguments, server_ids);
        outcomes[i] = co_await std::move(op);
      } catch (const std::exception& e) {
        outcomes[i] = ToolOutcome::fail(fmt::format("Tool {} failed: {}", calls[i].name, e.what()));
      }
      done.try_send(boost::system::error_code{}, i);
    };
    asio::co_spawn(strand, std::move(one), asio::detached);
  }
  auto wait_all = [&]() -> Awaitable<void> {
    for (std::size_t n = 0; n < calls.size(); ++n) co_await done.async_receive(asio::use_awaitable);
  };
  auto op = asio::co_spawn(strand, std::move(wait_all), asio::use_awaitable);
  co_await std::move(op);
  co_return outcomes;
}

}  // namespace

json agent_event(std::string_view type, json data) {
  data["type"] = type;
  return data;
}

std::string agent_system_prompt(const AgentRequest& request, const std::string& reference_docs) {
  std::string target = agent_session_key(request.server_ids);
  std::string p =
      "You are Ulvane, the assistant built into Vantreel. You help the user install, configure, run and repair "
      "AI coding tools and the software around them. Work with the tools you are given: look before you change "
      "anything, make one change at a time, check the result, and say plainly what you did and what is left.\n"
      "Never guess at paths or versions you can check. Ask before deleting data or changing system-wide settings.\n";
  if (target == "local") {
    p += "\n## Target\nYou act on the user's own machine.\n";
  } else {
    p += fmt::format(
        "\n## Target\nYou act on the saved SSH server \"{}\". Tool calls go to that server unless you name another "
        "server id.\n",
        target);
  }
  p += "\n## Local Machine\n" + platform_hint() + "\n";
  if (request.locale && (*request.locale == "zh-Hans" || *request.locale == "zh"))
    p += "\n## Language\nAnswer in Simplified Chinese.\n";
  if (!request.skills.empty()) {
    p += "\n## Skills\n";
    for (const auto& s : request.skills) p += "- " + s + "\n";
  }
  if (!reference_docs.empty()) p += "\n## Reference\n" + reference_docs + "\n";
  return p;
}

LlmEndpoint agent_endpoint(const AgentRequest& request, std::string api_key) {
  LlmEndpoint e;
  e.api_key = std::move(api_key);
  e.model = request.model_name;
  if (request.anthropic_url) {
    e.protocol = LlmProtocol::AnthropicMessages;
    e.url = anthropic_messages_url(*request.anthropic_url);
  } else {
    e.protocol = LlmProtocol::OpenAiChat;
    e.url = openai_chat_url(request.base_url);
  }
  return e;
}

Awaitable<TurnResult> run_agent_turn(Runtime& runtime, ServerAccess& servers, AgentRequest request,
                                     std::vector<Message> history, std::stop_token stop, AgentEventSink emit,
                                     TurnOptions options) {
  emit(state_event("processing"));
  LlmEndpoint endpoint = agent_endpoint(request, decrypt_api_key(request.api_key));
  const std::string system = agent_system_prompt(request, options.reference_docs);
  const auto tools = agent_tool_definitions();
  history.push_back({"user", request.message});
  std::size_t committed = history.size();
  AgentToolContext ctx{runtime, servers, stop, options.local, options.web};

  auto fail = [&](std::string text) {
    history.resize(committed);  // an unfinished round is not kept
    return TurnResult{std::move(history), std::move(text)};
  };

  for (int round = 0; round < options.max_rounds; ++round) {
    if (stop.stop_requested()) co_return fail(std::string(kCancelledByUser));
    bool announced = false;
    StreamSink sink;
    sink.on_text = [&](std::string_view t) { emit(event("text_delta", {{"text", t}})); };
    sink.on_thinking = [&](std::string_view t) { emit(event("thinking", {{"text", t}})); };
    sink.on_tool_start = [&](const std::string& id, const std::string& name) {
      if (!announced) emit(state_event("tool_calling"));
      announced = true;
      emit(event("tool_call_start", {{"id", id}, {"name", name}}));
    };
    sink.on_tool_args = [&](const std::string& id, std::string_view args) {
      emit(event("tool_call_args", {{"args", args}, {"id", id}}));
    };
    std::string body = build_llm_body(endpoint, system, history, tools, options.llm).dump();
    auto call = [&] { return stream_llm(endpoint, body, sink, stop, options.llm); };
    auto op = runtime.run_blocking(std::move(call));
    Result<LlmReply> reply = co_await std::move(op);
    if (!reply) co_return fail(stop.stop_requested() ? std::string(kCancelledByUser) : reply.error());

    history.push_back(assistant_message(*reply));
    if (reply->tool_calls.empty()) co_return TurnResult{std::move(history), std::nullopt};

    emit(state_event("executing"));
    const auto& calls = reply->tool_calls;
    std::vector<ToolOutcome> outcomes;
    bool parallel = calls.size() > 1 && std::all_of(calls.begin(), calls.end(), [](const LlmToolCall& c) {
                      return is_read_only(c.name);
                    });
    if (parallel) {
      auto batch = run_parallel(ctx, calls, request.server_ids);
      outcomes = co_await std::move(batch);
    } else {
      for (const auto& c : calls) {
        if (stop.stop_requested()) break;
        auto one = execute_agent_tool(ctx, c.name, c.arguments, request.server_ids);
        outcomes.push_back(co_await std::move(one));
        emit(event("tool_result", {{"id", c.id}, {"output", outcomes.back().output}, {"success", outcomes.back().success}}));
      }
    }
    if (stop.stop_requested()) co_return fail(std::string(kCancelledByUser));
    if (parallel)
      for (std::size_t i = 0; i < calls.size(); ++i)
        emit(event("tool_result", {{"id", calls[i].id}, {"output", outcomes[i].output}, {"success", outcomes[i].success}}));

    std::vector<ContentBlock> results;
    for (std::size_t i = 0; i < calls.size(); ++i) results.push_back(records::ToolResultBlock{calls[i].id, outcomes[i].output});
    history.push_back({"user", std::move(results)});
    committed = history.size();
    emit(state_event("processing"));
  }
  co_return fail(fmt::format("The agent stopped after {} rounds of tool calls without a final answer",
                             options.max_rounds));
}

}  // namespace vantreel::services::agent
