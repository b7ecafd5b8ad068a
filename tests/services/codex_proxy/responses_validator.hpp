#pragma once
// Checks a list of Responses stream events the way a strict reader (Codex) takes them: one
// "response.created" with an id before any item, every added item done at most once (exactly once
// in a completed answer), deltas only to open items and under their item id, texts and arguments
// that add up to what the done events carry, arguments that are whole JSON, exactly one terminal
// event at the end, and a final output that lists the items under the ids, in the output-index
// order and with the content their events used. Returns the problems found (none: valid).
// `upstream_arguments_may_be_broken`: the upstream may have sent arguments that are not JSON
// (arbitrary input); a completed answer passes them on as they came, so Codex can tell the model.
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/stream_handler.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantreel::services::codex_proxy::test {

inline std::vector<std::string> validate_responses_stream(const std::vector<ResponseEvent>& events,
                                                          bool upstream_arguments_may_be_broken = false) {
  std::vector<std::string> problems;
  auto problem = [&](std::size_t at, const std::string& what) {
    problems.push_back("event " + std::to_string(at) + " (" + (at < events.size() ? std::string(events[at].type) : "") +
                       "): " + what);
  };
  struct Item {
    std::string id;
    std::string type;
    std::int64_t index = 0;
    bool done = false;
    std::string text;       // output text or reasoning summary deltas
    std::string arguments;  // argument deltas
    Json done_item;
  };
  std::map<std::int64_t, Item> items;
  std::string response_id;
  std::size_t terminals = 0;
  static const std::set<std::string> kTerminal = {"response.completed", "response.incomplete", "response.failed"};

  auto is_int = [](const Json& v) { return v.is_number_integer(); };
  auto open_item = [&](std::size_t at, const Json& data, bool scoped) -> Item* {
    const Json* index = member(data, "output_index");
    if (index == nullptr || !index->is_number_integer()) {
      problem(at, "no integer output_index");
      return nullptr;
    }
    auto it = items.find(index->get<std::int64_t>());
    if (it == items.end()) {
      problem(at, "refers to an item that was never added");
      return nullptr;
    }
    if (it->second.done) {
      problem(at, "refers to an item that is already done");
      return nullptr;
    }
    const std::string* item_id = string_member(data, "item_id");
    if (scoped && (item_id == nullptr || *item_id != it->second.id)) problem(at, "item_id missing or not the item's id");
    return &it->second;
  };
  auto check_usage = [&](std::size_t at, const Json& response) {
    const Json* usage = member(response, "usage");
    if (usage == nullptr) return;
    for (const char* key : {"input_tokens", "output_tokens", "total_tokens"}) {
      const Json* v = member(*usage, key);
      if (v == nullptr || !is_int(*v)) problem(at, std::string("usage.") + key + " is not an integer");
    }
    const Json* in = member(*usage, "input_tokens_details");
    const Json* out = member(*usage, "output_tokens_details");
    if (in == nullptr || member(*in, "cached_tokens") == nullptr || !is_int((*in)["cached_tokens"])) {
      problem(at, "usage.input_tokens_details.cached_tokens is not an integer");
    }
    if (out == nullptr || member(*out, "reasoning_tokens") == nullptr || !is_int((*out)["reasoning_tokens"])) {
      problem(at, "usage.output_tokens_details.reasoning_tokens is not an integer");
    }
  };

  for (std::size_t at = 0; at < events.size(); ++at) {
    const std::string type(events[at].type);
    const Json& data = events[at].data;
    if (terminals > 0) problem(at, "event after the terminal event");
    if (!data.is_object() || string_member(data, "type") == nullptr || *string_member(data, "type") != type) {
      problem(at, "data type differs from the event type");
      continue;
    }
    if (type == "response.created") {
      const std::string* id = data.contains("response") ? string_member(data["response"], "id") : nullptr;
      if (id == nullptr) problem(at, "response.created without a response id");
      if (id != nullptr) response_id = *id;
      continue;
    }
    if (type == "response.queued" || type == "response.in_progress") continue;
    if (kTerminal.count(type) > 0) {
      ++terminals;
      const Json* response = member(data, "response");
      if (response == nullptr) {
        problem(at, "no response");
        continue;
      }
      const std::string* id = string_member(*response, "id");
      if (id == nullptr || *id != response_id) problem(at, "response id differs from response.created's");
      const std::string status = type == "response.completed" ? "completed" : type == "response.incomplete" ? "incomplete" : "failed";
      if (string_member(*response, "status") == nullptr || *string_member(*response, "status") != status) {
        problem(at, "status is not " + status);
      }
      if (type == "response.failed") {
        const Json* error = member(*response, "error");
        if (error == nullptr || string_member(*error, "code") == nullptr || string_member(*error, "message") == nullptr) {
          problem(at, "failure without error code and message");
        }
      } else {
        check_usage(at, *response);
      }
      if (type == "response.incomplete" &&
          (!response->contains("incomplete_details") || string_member((*response)["incomplete_details"], "reason") == nullptr)) {
        problem(at, "incomplete without incomplete_details.reason");
      }
      if (type == "response.completed") {
        for (const auto& [index, item] : items) {
          if (!item.done) problem(at, "completed while item " + item.id + " was never done");
        }
      }
      // The output: done items as their done events carried them, open ones marked incomplete,
      // in output-index order, each once.
      const Json* output = member(*response, "output");
      if (output == nullptr || !output->is_array()) {
        problem(at, "no output list");
        continue;
      }
      std::set<std::string> listed;
      std::int64_t last_index = -1;
      for (const auto& entry : *output) {
        const std::string* id = string_member(entry, "id");
        const Item* found = nullptr;
        for (const auto& [index, item] : items) {
          if (id != nullptr && item.id == *id) found = &item;
        }
        if (found == nullptr) {
          problem(at, "output lists an item no event added: " + compact(entry));
          continue;
        }
        if (!listed.insert(found->id).second) problem(at, "output lists " + found->id + " twice");
        if (found->index <= last_index) problem(at, "output is not in output-index order at " + found->id);
        last_index = found->index;
        if (found->done) {
          if (entry != found->done_item) problem(at, "output item " + found->id + " differs from its done event");
        } else if (string_member(entry, "status") == nullptr || *string_member(entry, "status") != "incomplete") {
          problem(at, "open item " + found->id + " is not marked incomplete");
        }
      }
      for (const auto& [index, item] : items) {
        if (item.done && listed.count(item.id) == 0) problem(at, "done item " + item.id + " missing from the output");
      }
      continue;
    }
    if (response_id.empty()) problem(at, "item event before response.created");
    if (type == "response.output_item.added") {
      const Json* index = member(data, "output_index");
      const Json* item = member(data, "item");
      if (index == nullptr || !is_int(*index) || item == nullptr || string_member(*item, "id") == nullptr ||
          string_member(*item, "type") == nullptr) {
        problem(at, "added item without output_index, id or type");
        continue;
      }
      const std::int64_t i = index->get<std::int64_t>();
      if (items.count(i) > 0) {
        problem(at, "output_index used twice");
        continue;
      }
      for (const auto& [other, existing] : items) {
        if (existing.id == *string_member(*item, "id")) problem(at, "item id used twice");
      }
      Item state;
      state.id = *string_member(*item, "id");
      state.type = *string_member(*item, "type");
      state.index = i;
      if (state.type == "function_call" || state.type == "custom_tool_call") {
        const std::string* call_id = string_member(*item, "call_id");
        const std::string* name = string_member(*item, "name");
        if (call_id == nullptr || *call_id != state.id) problem(at, "call_id differs from the item id");
        if (name == nullptr || name->empty()) problem(at, "call without a name");
      }
      items.emplace(i, std::move(state));
      continue;
    }
    // "output_item.done" names its item by the item's own id; every other item event by item_id.
    Item* item = open_item(at, data, type != "response.output_item.done");
    if (item == nullptr) continue;
    if (type == "response.output_text.delta" || type == "response.reasoning_summary_text.delta") {
      if (string_member(data, "delta") != nullptr) item->text += *string_member(data, "delta");
      if (type == "response.reasoning_summary_text.delta" && !data.contains("summary_index")) {
        problem(at, "reasoning delta without summary_index");
      }
    } else if (type == "response.output_text.done" || type == "response.reasoning_summary_text.done") {
      if (string_member(data, "text") == nullptr || *string_member(data, "text") != item->text) {
        problem(at, "done text differs from its deltas");
      }
    } else if (type == "response.function_call_arguments.delta") {
      if (string_member(data, "delta") != nullptr) item->arguments += *string_member(data, "delta");
    } else if (type == "response.function_call_arguments.done") {
      const std::string* arguments = string_member(data, "arguments");
      if (arguments == nullptr || *arguments != item->arguments) problem(at, "done arguments differ from their deltas");
      if (arguments != nullptr && !upstream_arguments_may_be_broken && !Json::accept(*arguments)) {
        problem(at, "arguments are not valid JSON: " + *arguments);
      }
    } else if (type == "response.output_item.done") {
      const Json* done = member(data, "item");
      if (done == nullptr || string_member(*done, "id") == nullptr || *string_member(*done, "id") != item->id) {
        problem(at, "done item id differs from the added one");
        continue;
      }
      if (item->type == "function_call") {
        const std::string* arguments = string_member(*done, "arguments");
        if (arguments == nullptr || *arguments != item->arguments) problem(at, "done item arguments differ from their deltas");
        if (arguments == nullptr || (!upstream_arguments_may_be_broken && !Json::accept(*arguments))) {
          problem(at, "done item arguments are not valid JSON");
        }
      } else if (item->type == "message") {
        const Json* content = member(*done, "content");
        if (content == nullptr || !content->is_array() || content->size() != 1 ||
            string_member((*content)[0], "text") == nullptr || *string_member((*content)[0], "text") != item->text ||
            *string_member((*content)[0], "type") != "output_text") {
          problem(at, "done message does not carry its streamed text as output_text");
        }
      } else if (item->type == "reasoning") {
        const Json* summary = member(*done, "summary");
        if (summary == nullptr || !summary->is_array() || summary->size() != 1 ||
            string_member((*summary)[0], "text") == nullptr || *string_member((*summary)[0], "text") != item->text) {
          problem(at, "done reasoning does not carry its streamed summary");
        }
      }
      item->done = true;
      item->done_item = *done;
    }
  }
  if (terminals != 1) problems.push_back("expected exactly one terminal event, saw " + std::to_string(terminals));
  return problems;
}

}  // namespace vantreel::services::codex_proxy::test
