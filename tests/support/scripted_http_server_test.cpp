// Checks of the scripted test server itself, through libcurl as a real client.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"

namespace vantreel::testing {
namespace {

using namespace std::chrono_literals;

struct Response {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> pieces;  // body as the write callback saw it
  std::string headers;
};

struct Client {
  CURL* h = curl_easy_init();
  ~Client() { curl_easy_cleanup(h); }

  // `stop_after` > 0: abort the transfer once that many body pieces arrived.
  Response fetch(const std::string& url, std::vector<std::string> headers = {}, std::optional<std::string> post = {},
                 long timeout_ms = 20000, std::size_t stop_after = 0) {
    Response r;
    struct Sink {
      Response* r;
      std::size_t stop_after;
    } sink{&r, stop_after};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* u) -> size_t {
      auto* s = static_cast<Sink*>(u);
      s->r->body.append(p, n);
      s->r->pieces.emplace_back(p, n);
      if (s->stop_after && s->r->pieces.size() >= s->stop_after) return 0;
      return n;
    });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* p, size_t, size_t n, void* u) -> size_t {
      static_cast<std::string*>(u)->append(p, n);
      return n;
    });
    curl_slist* list = nullptr;
    for (const auto& hd : headers) list = curl_slist_append(list, hd.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    if (post) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    r.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    return r;
  }
};

TEST(ScriptedHttpServer, QueuedRepliesRoutesFallbackAndRequestLog) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedReply::json(201, R"({"first":true})"));
  server.enqueue(ScriptedReply::text(500, "second").with_header("X-Reply", "2"));
  server.on("GET", "/v1/models", [](const RecordedRequest& req) {
    return ScriptedReply::json(200, "{\"q\":\"" + req.target.substr(req.target.find('?') + 1) + "\"}");
  });

  Client c;
  auto a = c.fetch(server.url("/v1/chat"), {"Authorization: Bearer test-key", "X-Trace: 1"}, R"({"model":"m"})");
  auto routed = c.fetch(server.url("/v1/models?limit=2"));
  auto b = c.fetch(server.url("/anything"));
  auto none = c.fetch(server.url("/left"));
  server.set_fallback([](const RecordedRequest&) { return ScriptedReply::text(418, "fallback"); });
  auto fb = c.fetch(server.url("/late"));

  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, R"({"first":true})");
  EXPECT_EQ(routed.status, 200);
  EXPECT_EQ(routed.body, R"({"q":"limit=2"})");  // the route did not use up the queue
  EXPECT_EQ(b.status, 500);
  EXPECT_NE(b.headers.find("X-Reply: 2"), std::string::npos);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(fb.status, 418);

  auto log = server.requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/v1/chat");
  EXPECT_EQ(log[0].header("authorization"), "Bearer test-key");
  EXPECT_EQ(log[0].body, R"({"model":"m"})");
  EXPECT_EQ(log[1].path(), "/v1/models");
  EXPECT_EQ(log[1].target, "/v1/models?limit=2");
  EXPECT_EQ(log[2].method, "GET");
  EXPECT_FALSE(log[2].header("X-Trace").has_value());
  // One curl handle keeps its connection alive across all five requests.
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST(ScriptedHttpServer, StreamsEventChunksWithPauses) {
  ScriptedHttpServer server;
  std::vector<std::string> events = {sse_event("message_start", R"({"a":1})"), sse_data(R"({"delta":"he"})"),
                                     sse_data(R"({"delta":"llo"})"), sse_data("[DONE]")};
  server.enqueue(ScriptedReply::sse(events, 30ms));
  Client c;
  auto r = c.fetch(server.url("/stream"));
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.headers.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(r.headers.find("Transfer-Encoding: chunked"), std::string::npos);
  std::string all;
  for (const auto& e : events) all += e;
  EXPECT_EQ(r.body, all);
  // With the pauses the events cannot all arrive as one block.
  EXPECT_GE(r.pieces.size(), 2u);
}

TEST(ScriptedHttpServer, ServesByteRanges) {
  ScriptedHttpServer server;
  const std::string data = "0123456789";
  TempHome home;
  auto file = home.path() / "model.gguf";
  std::ofstream(file, std::ios::binary) << data;
  server.on("", "/model.gguf", [&](const RecordedRequest&) { return ScriptedReply::file_at(file); });
  struct Case {
    const char* range;
    long status;
    std::string body;
    const char* content_range;
  } cases[] = {
      {nullptr, 200, data, nullptr},
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=-50", 206, data, "bytes 0-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=5-2", 200, data, nullptr},  // not understood: whole resource
  };
  Client c;
  for (const auto& k : cases) {
    std::vector<std::string> hd;
    if (k.range) hd.push_back(std::string("Range: ") + k.range);
    auto r = c.fetch(server.url("/model.gguf"), hd);
    SCOPED_TRACE(k.range ? k.range : "no range");
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.body, k.body);
    EXPECT_NE(r.headers.find("Accept-Ranges: bytes"), std::string::npos);
    if (k.content_range) EXPECT_NE(r.headers.find(std::string("Content-Range: ") + k.content_range), std::string::npos);
    else EXPECT_EQ(r.headers.find("Content-Range"), std::string::npos);
  }
}

TEST(ScriptedHttpServer, CutBodyThenResumeWithRange) {
  ScriptedHttpServer server;
  const std::string data(100000, 'z');
  server.enqueue(ScriptedReply::cut(data, 40000));
  auto rest = ScriptedReply::file(data);
  server.enqueue(rest);
  Client c;
  auto first = c.fetch(server.url("/f"));
  EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(first.body.size(), 40000u);
  auto second = c.fetch(server.url("/f"), {"Range: bytes=40000-"});
  EXPECT_EQ(second.code, CURLE_OK);
  EXPECT_EQ(second.status, 206);
  EXPECT_EQ(first.body + second.body, data);
}

TEST(ScriptedHttpServer, CutStreamLacksTheFinalChunk) {
  ScriptedHttpServer server;
  auto reply = ScriptedReply::sse({sse_data("1"), sse_data("2")});
  reply.end = ScriptedReply::End::Cut;
  server.enqueue(reply);
  Client c;
  auto r = c.fetch(server.url("/s"));
  EXPECT_NE(r.code, CURLE_OK);
  EXPECT_EQ(r.body, sse_data("1") + sse_data("2"));
}

TEST(ScriptedHttpServer, StallAndHangHoldTheClientUntilReleased) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedReply::stalled());
  auto hang = ScriptedReply::sse({sse_data("partial")});
  hang.end = ScriptedReply::End::Hang;
  server.enqueue(hang);
  Client c;
  auto stalled = c.fetch(server.url("/stall"), {}, std::nullopt, 300);
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(stalled.status, 0);
  auto hung = c.fetch(server.url("/hang"), {}, std::nullopt, 300);
  EXPECT_EQ(hung.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(hung.body, sse_data("partial"));
  EXPECT_EQ(server.request_count(), 2u);

  // Released, a stalled reply ends by closing its connection.
  server.enqueue(ScriptedReply::stalled());
  std::thread releaser([&] {
    server.wait_for_requests(3);
    server.release_hangs();
  });
  Client c2;
  auto released = c2.fetch(server.url("/stall-again"));
  releaser.join();
  EXPECT_EQ(released.code, CURLE_GOT_NOTHING);
}

TEST(ScriptedHttpServer, NoticesAClientThatLeavesMidStream) {
  ScriptedHttpServer server;
  std::vector<std::string> many(200, sse_data("tick"));
  server.enqueue(ScriptedReply::sse(many, 5ms));
  Client c;
  auto r = c.fetch(server.url("/ticks"), {}, std::nullopt, 20000, /*stop_after=*/1);
  EXPECT_EQ(r.code, CURLE_WRITE_ERROR);
  EXPECT_TRUE(server.wait_for_client_disconnects(1));
}

TEST(ScriptedHttpServer, StopsWithOpenConnections) {
  auto server = std::make_unique<ScriptedHttpServer>();
  server->enqueue(ScriptedReply::stalled());
  std::thread client([url = server->url("/x")] {
    Client c;
    c.fetch(url);
  });
  ASSERT_TRUE(server->wait_for_requests(1));
  server.reset();  // must not wait for the stalled reply
  client.join();
}

}  // namespace
}  // namespace vantreel::testing
