#pragma once
// Reading an Anthropic Messages event stream in tests: its events, and the checks an Anthropic
// client relies on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vantreel::testing {

struct Event {
  std::string name;
  nlohmann::json data;
};

// The events of an Anthropic event stream; fails the test on framing that is not "event:/data:".
inline std::vector<Event> parse_events(std::string_view text) {
  std::vector<Event> out;
  while (!text.empty()) {
    std::size_t end = text.find("\n\n");
    EXPECT_NE(end, std::string_view::npos) << text;
    if (end == std::string_view::npos) break;
    std::string_view frame = text.substr(0, end);
    text.remove_prefix(end + 2);
    EXPECT_TRUE(frame.starts_with("event: ")) << frame;
    std::size_t nl = frame.find('\n');
    std::string name(frame.substr(7, nl - 7));
    std::string_view data = frame.substr(nl + 1);
    EXPECT_TRUE(data.starts_with("data: ")) << frame;
    out.push_back({name, nlohmann::json::parse(data.substr(6))});
  }
  return out;
}

// What an Anthropic client relies on: indices counted in opening order, one block open at a time,
// deltas only to the open block, each block stopped once, the end after every stop.
inline void expect_well_formed(const std::vector<Event>& events) {
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "message_start");
  int next = 0, open = -1;
  bool ended = false;
  for (const auto& e : events) {
    SCOPED_TRACE(e.data.dump());
    if (e.name == "content_block_start") {
      EXPECT_EQ(open, -1);
      EXPECT_EQ(e.data["index"], next);
      open = next++;
    } else if (e.name == "content_block_delta") {
      EXPECT_EQ(e.data["index"], open);
    } else if (e.name == "content_block_stop") {
      EXPECT_EQ(e.data["index"], open);
      open = -1;
    } else if (e.name == "message_delta") {
      EXPECT_EQ(open, -1);
      ended = true;
    }
  }
  EXPECT_TRUE(ended || events.back().name == "error");
}

// The text of every text delta, joined.
inline std::string text_of(const std::vector<Event>& events) {
  std::string t;
  for (const auto& e : events)
    if (e.name == "content_block_delta" && e.data["delta"]["type"] == "text_delta") t += e.data["delta"]["text"];
  return t;
}

}  // namespace vantreel::testing
