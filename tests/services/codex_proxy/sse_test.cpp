#include "services/codex_proxy/sse.hpp"
#include "services/codex_proxy/text.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy {
namespace {

std::vector<std::string> read_all(const std::vector<std::string>& pieces, bool* ok = nullptr) {
  SseReader reader;
  std::vector<std::string> lines;
  bool good = true;
  for (const auto& p : pieces) {
    good = reader.feed(p, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    if (!good) break;
  }
  if (good) {
    if (auto last = reader.finish()) lines.push_back(*last);
  }
  if (ok) *ok = good;
  return lines;
}

TEST(SseReader, LinesAcrossPiecesAndAFinalLineWithoutLineFeed) {
  const std::vector<std::string> expected = {"data: é中🌍", "", "data: x", "data: last"};
  const std::string body = "data: é中🌍\r\n\r\ndata: x\ndata: last";
  EXPECT_EQ(read_all({body}), expected);
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(read_all({body.substr(0, cut), body.substr(cut)}), expected);
  }
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(read_all(bytes), expected);
}

TEST(SseReader, RejectsBytesThatAreNotUtf8) {
  for (const char* bad : {"\xff", "a\xc0\xafz", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe0\x80\x80", "\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    bool ok = true;
    read_all({std::string("data: ok\n") + bad + "\n"}, &ok);
    EXPECT_FALSE(ok);
  }
  // A character split across pieces is fine; one cut short at the end is simply dropped.
  bool ok = false;
  EXPECT_EQ(read_all({"data: \xe4\xb8", "\xad\n", "x\xe4"}, &ok), (std::vector<std::string>{"data: 中", "x"}));
  EXPECT_TRUE(ok);
}

TEST(SseReader, StopsWhenTheLineHandlerSaysSo) {
  SseReader reader;
  std::vector<std::string> lines;
  reader.feed("a\nb\nc", [&](std::string_view l) {
    lines.emplace_back(l);
    return l != "a";
  });
  EXPECT_EQ(lines, std::vector<std::string>{"a"});
}

TEST(SseEvent, Framing) {
  EXPECT_EQ(build_sse_event("response.created", Json::parse(R"({"type":"response.created","n":"a\nb"})")),
            "event: response.created\ndata: {\"type\":\"response.created\",\"n\":\"a\\nb\"}\n\n");
}

TEST(Text, TrimAndPrefix) {
  EXPECT_EQ(trim_unicode_space("\xc2\xa0 \t[DONE]\xe3\x80\x80\r"), "[DONE]");
  EXPECT_EQ(trim_unicode_space("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // zero-width space is no white space
  EXPECT_EQ(utf8_prefix("ab中", 3), "ab");
  EXPECT_EQ(utf8_prefix("ab中", 5), "ab中");
}

}  // namespace
}  // namespace vantreel::services::codex_proxy

#include "services/codex_proxy/responses_stream.hpp"
#include "services/codex_proxy/session_store.hpp"

namespace vantreel::services::codex_proxy {
namespace {

TEST(ResponsesStream, BytesInFramedEventsOut) {
  auto store = std::make_shared<SessionStore>();
  ResponsesStream stream(store, std::string("m"), {}, true);
  auto opening = stream.start();
  ASSERT_EQ(opening.size(), 3u);
  EXPECT_EQ(opening[0].rfind("event: response.queued\ndata: {\"response\":{\"created_at\":", 0), 0u);
  std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"\xc3";
  auto first = stream.feed(body);
  EXPECT_TRUE(first.empty());
  auto second = stream.feed("\xa9\"},\"finish_reason\":\"stop\"}]}\n\n");
  ASSERT_EQ(second.size(), 3u);
  EXPECT_NE(second[2].find("\"delta\":\"é\""), std::string::npos);
  auto last = stream.end();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().rfind("event: response.completed\n", 0), 0u);
  EXPECT_TRUE(stream.finished());
  EXPECT_TRUE(store->has_response(stream.response_id()));
  EXPECT_TRUE(stream.feed("data: [DONE]\n").empty());
  EXPECT_TRUE(stream.fail("x", "upstream_stall").empty());
}

// The sink form hands each step's events in one piece: the same bytes as the list form's frames
// of that step, joined.
TEST(ResponsesStream, SinkFormGivesTheSameFramesAsTheListForm) {
  const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"a\\u0001\\\"\"}}]}\n\ndata: [DONE]\n\n";
  auto store = std::make_shared<SessionStore>();
  ResponsesStream listed(store, std::string("m"), {}, true);
  ResponsesStream sunk(store, std::string("m"), {}, true);
  std::vector<std::string> a, b;
  std::size_t frames = 0;
  auto joined = [&](std::vector<std::string> step) {
    frames += step.size();
    std::string all;
    for (auto& f : step) all += f;
    if (!all.empty()) a.push_back(std::move(all));
  };
  auto sink = [&](std::string_view step) { b.emplace_back(step); };
  joined(listed.start());
  sunk.start(sink);
  joined(listed.feed(body));
  sunk.feed(body, sink);
  joined(listed.end());
  sunk.end(sink);
  auto strip = [](std::vector<std::string> frames, const std::string& id) {
    for (auto& f : frames) {
      for (auto at = f.find(id); at != std::string::npos; at = f.find(id, at)) f.replace(at, id.size(), "R");
      for (auto c = f.find("\"created_at\":"); c != std::string::npos; c = f.find("\"created_at\":", c + 1))
        f.replace(c, f.find(',', c) - c, "\"created_at\":0");
    }
    return frames;
  };
  EXPECT_EQ(strip(a, listed.response_id()), strip(b, sunk.response_id()));
  EXPECT_EQ(frames, 10u);
  EXPECT_EQ(a.size(), 2u);  // the opening, then the whole answer ([DONE] came in the body)
}

TEST(CompactJson, MatchesTheLibraryWriter) {
  const std::vector<std::string> values = {
      R"({"a":[1,-2,18446744073709551615,-9223372036854775808,1.5,1e300,0.1,-0.0,100.0,true,false,null,{}],"b":""})",
      "\"\\u0000\\u001f\\u007f \\\" \\\\ / \\b\\f\\n\\r\\t é 中 🌍\"",
      R"({"z":{"y":[[],[{}]]},"k\"ey":"v"})",
  };
  for (const auto& text : values) {
    SCOPED_TRACE(text);
    Json v = Json::parse(text);
    EXPECT_EQ(compact(v), v.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Every escapable byte at every offset around the eight-byte blocks, in ASCII text (copied
  // whole when nothing needs an escape) and in text with a byte beyond ASCII.
  for (const char* tail : {"", "é"}) {
    for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f', ' '}) {
      for (std::size_t at = 0; at < 20; ++at) {
        std::string text(20, 'a');
        text[at] = special;
        text += tail;
        Json v = text;
        ASSERT_EQ(compact(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << at << " " << tail;
      }
    }
  }
  Json bad = std::string("ok \xff end");
  EXPECT_EQ(compact(bad), bad.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(ResponsesStream, BadBytesFailTheResponse) {
  auto store = std::make_shared<SessionStore>();
  ResponsesStream stream(store, std::nullopt, {}, true);
  stream.start();
  stream.feed("data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n");
  auto out = stream.feed("data: {\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}\n");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().rfind("event: response.failed\n", 0), 0u);
  EXPECT_NE(out.back().find(R"("error":{"code":"upstream_encoding_error","message":"Upstream sent non-UTF-8 bytes"})"),
            std::string::npos);
  EXPECT_FALSE(store->has_response(stream.response_id()));
  EXPECT_TRUE(stream.end().empty());
}


TEST(SseReader, AnOverlongLineStopsTheReading) {
  for (std::size_t length : {16u, 17u}) {
    SCOPED_TRACE(length);
    SseReader reader(16);
    std::vector<std::string> lines;
    auto on_line = [&](std::string_view l) {
      lines.emplace_back(l);
      return true;
    };
    const std::string line(length, 'x');
    bool ok = reader.feed("a\n" + line.substr(0, 10), on_line) && reader.feed(line.substr(10) + "\nb\n", on_line);
    if (length == 16) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(lines, (std::vector<std::string>{"a", line, "b"}));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(reader.error(), SseReader::Error::LineTooLong);
      EXPECT_EQ(lines, std::vector<std::string>{"a"});
      EXPECT_FALSE(reader.feed("c\n", on_line));  // nothing more is read
    }
  }
  SseReader bad;
  EXPECT_FALSE(bad.feed("\xff\n", [](std::string_view) { return true; }));
  EXPECT_EQ(bad.error(), SseReader::Error::NotUtf8);
}

TEST(ResponsesStream, ALineOverTheCapFailsTheResponseCleanly) {
  auto store = std::make_shared<SessionStore>();
  ResponsesStream stream(store, std::string("m"), {}, true);
  stream.start();
  stream.feed("data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n");
  // A line that never ends, sent in 1 MiB reads: the response fails once it passes 64 MiB.
  const std::string piece(std::size_t{1} << 20, 'x');
  std::vector<std::string> frames;
  std::size_t reads = 0;
  while (!stream.finished() && reads < 70) {
    for (auto& f : stream.feed(reads == 0 ? "data: " + piece : piece)) frames.push_back(std::move(f));
    ++reads;
  }
  EXPECT_EQ(reads, 64u);  // 64 MiB of "x" after "data: " is past the cap
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().rfind("event: response.failed\n", 0), 0u);
  EXPECT_NE(frames.back().find(R"("error":{"code":"upstream_stream_error","message":"Upstream sent an event line longer than 64 MiB"})"),
            std::string::npos);
  EXPECT_TRUE(stream.end().empty());
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
