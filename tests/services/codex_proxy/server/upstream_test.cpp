#include "services/codex_proxy/server/upstream.hpp"

#include "services/codex_proxy/server/relay_config.hpp"
#include "support/scripted_http_server.hpp"
#include "utils/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy::server {
namespace {

using vantreel::testing::ScriptedReply;
using namespace std::chrono_literals;

class UpstreamTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Awaitable<T> task) {
    auto f = boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future);
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }
  std::unique_ptr<UpstreamTransfer> post(std::string target) {
    UpstreamRequest r;
    r.url = server.url(target);
    r.body = "{}";
    return client->start(std::move(r), rt.executor());
  }

  vantreel::testing::ScriptedHttpServer server;
  Runtime rt{2};
  std::shared_ptr<UpstreamClient> client = *UpstreamClient::create(2000ms, boost::asio::make_strand(rt.executor()));
};

struct Read {
  int status = 0;
  std::string body;
  std::string error;
  std::size_t largest_data = 0;  // the largest Data event
  bool timed_out = false;
};

Awaitable<Read> read_all(UpstreamTransfer& t, std::chrono::milliseconds pause_first = {},
                         std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  Read out;
  auto head = co_await t.next();
  out.status = head.status;
  if (head.kind == UpstreamEvent::Kind::Error) out.error = head.bytes;
  if (pause_first.count() > 0) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause_first);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  while (head.kind == UpstreamEvent::Kind::Head) {
    auto e = co_await t.next(limit);
    if (e.kind == UpstreamEvent::Kind::Data) {
      out.body += e.bytes;
      out.largest_data = std::max(out.largest_data, e.bytes.size());
    } else if (e.kind == UpstreamEvent::Kind::Error) {
      out.error = e.bytes;
    }
    out.timed_out = e.kind == UpstreamEvent::Kind::Timeout;
    if (e.kind != UpstreamEvent::Kind::Data) break;
  }
  co_return out;
}

TEST_F(UpstreamTest, AReaderThatFallsBehindPausesTheTransferAndLosesNothing) {
  std::string big;
  for (int i = 0; big.size() < 4 * UpstreamTransfer::kBufferedBytes; ++i) big += std::to_string(i) + ",";
  server.enqueue(ScriptedReply::text(200, big));
  auto t = post("/big");
  // The reader sleeps while the body arrives: the transfer pauses at its buffer and resumes.
  Read got = run(read_all(*t, 300ms));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.body.size(), big.size());
  EXPECT_TRUE(got.body == big);
  // What came while the reader slept is handed over in pieces of bounded size, never as one.
  EXPECT_LE(got.largest_data, UpstreamTransfer::kJoinedBytes);
}

// The limit of a wait counts from that wait: a body whose pieces come more often than the limit
// never times out, however long it lasts in all, and one that falls silent does.
TEST_F(UpstreamTest, AWaitLimitCountsFromEachWait) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 8; ++i) pieces.push_back("piece" + std::to_string(i) + ";");
  server.enqueue(ScriptedReply::sse(pieces, 150ms));  // 1.2 s in all
  auto t = post("/slow");
  Read got = run(read_all(*t, {}, 600ms));
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.body, "piece0;piece1;piece2;piece3;piece4;piece5;piece6;piece7;");

  ScriptedReply silent = ScriptedReply::sse({"first;"});
  silent.end = ScriptedReply::End::Hang;
  server.enqueue(silent);
  auto u = post("/silent");
  Read cut = run(read_all(*u, {}, 300ms));
  EXPECT_TRUE(cut.timed_out);
  EXPECT_EQ(cut.body, "first;");
  server.release_hangs();
}

TEST_F(UpstreamTest, ReusesConnectionsAndDecodesGzip) {
  static const char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0d\xc9\x41\x0a\x84\x30\x10\x44\xd1\xbb\xd4\x3a\x0b\xd7\xb9\x8a\x0c"
      "\x12\x62\x3b\x36\x68\x77\x48\x45\x90\x09\xb9\xfb\x64\xf5\x1f\xfc\x8e\x7c\xba\x66\x21\xe2\xda\xa1\xb6\xcb\x8b"
      "\xb8\x04\xdc\x42\xa6\xaf\x20\x76\x54\xbf\x66\x91\x48\x65\x4b\xd6\x10\x90\xdd\x9a\x4c\x45\x3c\xf6\xd3\x52\x64"
      "\xc7\x08\x38\xd4\x94\xe7\x56\x25\xd1\x6d\x3e\x36\x2f\x18\x9f\xf1\x07\x5b\xa6\x3f\x32\x64\x00\x00\x00";
  server.set_fallback([](const auto&) {
    return ScriptedReply::json(200, std::string(kGzip, sizeof kGzip - 1)).with_header("Content-Encoding", "gzip");
  });
  for (int i = 0; i < 3; ++i) {
    auto t = post("/z");
    Read got = run(read_all(*t));
    EXPECT_NE(got.body.find("\"content\":\"unzipped\""), std::string::npos) << got.body;
  }
  EXPECT_NE(server.requests().at(0).header("Accept-Encoding"), std::nullopt);
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(UpstreamTest, CappedErrorTextAndWholeBodyCap) {
  std::string big = std::string(16'383, 'e') + "\xc3\xa9" + std::string(100'000, 'x');
  server.enqueue(ScriptedReply::text(500, big));
  auto t = post("/err");
  std::string text = run([](UpstreamTransfer& tr) -> Awaitable<std::string> {
    (void)co_await tr.next();
    co_return co_await read_capped_body_text(tr);
  }(*t));
  // 16,384 bytes, the last one a cut character that becomes one replacement character.
  EXPECT_EQ(text, std::string(16'383, 'e') + "\xef\xbf\xbd");

  server.enqueue(ScriptedReply::text(200, std::string(5000, 'x')));
  auto u = post("/whole");
  auto error = run([](UpstreamTransfer& tr) -> Awaitable<std::string> {
    (void)co_await tr.next();
    auto whole = co_await read_whole_body(tr, 4096);
    co_return whole ? std::string("read it all") : whole.error();
  }(*u));
  EXPECT_EQ(error, "Upstream body exceeds 4096 bytes");
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server
