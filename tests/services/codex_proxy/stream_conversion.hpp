#pragma once
// The stream converter driven the way the streaming task drives it, for the converter's tests:
// events taken after every step, every finished stream checked by the strict Responses reader,
// and a brief one-line form of each event for case tables.
#include "helpers.hpp"
#include "responses_validator.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/stream_handler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantreel::services::codex_proxy::test {

struct Conversion {
  std::shared_ptr<SessionStore> store = std::make_shared<SessionStore>();
  std::unique_ptr<StreamConverter> converter;
  std::vector<ResponseEvent> events;

  explicit Conversion(std::optional<std::string> model = std::string("gpt-codex"),
               std::vector<Json> messages = {Json::object({{"role", "user"}, {"content", "hi"}})}) {
    converter = std::make_unique<StreamConverter>(store, std::move(model), std::move(messages));
  }
  void start() {
    converter->emit_lifecycle_start();
    drain();
  }
  void feed(const std::string& text) {
    converter->feed_sse_text(text);
    drain();
  }
  void end() {
    converter->end_of_stream();
    drain();
    check();
  }
  void fail(std::string_view message, std::string_view code) {
    converter->fail_response(message, code);
    drain();
    check();
  }
  // Every finished stream must be one a strict Responses reader takes.
  void check() const {
    for (const auto& p : test::validate_responses_stream(events)) ADD_FAILURE() << p;
  }
  void drain() {
    for (auto& e : converter->take_events()) events.push_back(std::move(e));
  }
  std::vector<std::string> rendered() const { return render(events, converter->response_id()); }
  // Event types after the three opening ones.
  std::vector<std::string> body_types() const {
    auto all = types(events);
    return std::vector<std::string>(all.begin() + 3, all.end());
  }
  const Json& last() const { return events.back().data; }
};

// One short line per event after the opening three: the type without its "response." prefix,
// the output index, and what the event carries (delta, arguments, item kind and id, outcome).
inline std::vector<std::string> brief(const std::vector<ResponseEvent>& events, const std::string& response_id) {
  std::vector<std::string> out;
  for (std::size_t i = 3; i < events.size(); ++i) {
    const Json& d = events[i].data;
    std::string line(events[i].type.substr(std::string_view("response.").size()));
    if (d.contains("output_index")) line += " " + std::to_string(d["output_index"].get<std::int64_t>());
    if (const std::string* delta = string_member(d, "delta")) line += " " + *delta;
    if (const std::string* arguments = string_member(d, "arguments")) line += " " + *arguments;
    if (const Json* item = member(d, "item")) {
      line += " " + item->value("type", std::string()) + " " + item->value("id", std::string());
      if (events[i].type == "response.output_item.done" && item->contains("arguments")) {
        line += " " + (*item)["arguments"].get<std::string>();
      }
    }
    if (const Json* response = member(d, "response")) {
      if (const Json* error = member(*response, "error")) line += " " + compact(*error);
      if (const Json* details = member(*response, "incomplete_details")) line += " " + compact(*details);
      std::string ids;
      for (const auto& item : (*response)["output"]) {
        ids += " " + item.value("id", std::string());
        if (item.value("status", std::string()) == "incomplete") ids += "(incomplete)";
      }
      line += " [" + ids + " ]";
    }
    for (auto at = line.find(response_id); at != std::string::npos; at = line.find(response_id, at)) line.replace(at, response_id.size(), "R");
    out.push_back(line);
  }
  return out;
}

struct StreamCase {
  const char* name;
  std::string body;  // the upstream body
  std::vector<std::string> expected;
  // Absent: the body ends. Else the transport fails after the body, with this message and code
  // (as the streaming task reports a read error or a stall).
  std::optional<std::pair<std::string, std::string>> failure = std::nullopt;
};

// Runs a body whole, then split at every byte: the same events each time, and a valid stream.
inline void expect_stream(const StreamCase& c) {
  SCOPED_TRACE(c.name);
  auto run_pieces = [&](const std::vector<std::string_view>& pieces) {
    Conversion run;
    run.start();
    for (auto piece : pieces) run.feed(std::string(piece));
    if (c.failure) {
      run.fail(c.failure->first, c.failure->second);
    } else {
      run.end();
    }
    return std::make_pair(brief(run.events, run.converter->response_id()), run.rendered());
  };
  const auto whole = run_pieces({c.body});
  EXPECT_EQ(whole.first, c.expected);
  std::string_view all(c.body);
  for (std::size_t cut = 1; cut < all.size(); ++cut) {
    auto split = run_pieces({all.substr(0, cut), all.substr(cut)});
    ASSERT_EQ(split.second, whole.second) << "split at byte " << cut;
  }
}

}  // namespace vantreel::services::codex_proxy::test
