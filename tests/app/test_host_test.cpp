// The test host as a process: its WebSocket front door under hostile frames, a call that hangs
// on a slow file, the script API in its pages, and its exit while that call still hangs.
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

namespace vantreel::app::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::size_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

class TestHostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SpawnOptions o;
    o.program = VANTREEL_TEST_HOST_EXE;
    o.stderr_mode = platform::Stdio::Null;
    auto child = platform::Child::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    host_.emplace(std::move(*child));
    // Log lines, then the page address with the port and the token.
    std::smatch m;
    std::regex address(R"(^http://127\.0\.0\.1:(\d+)/index\.html\?token=([0-9a-f]+)$)");
    std::string line;
    for (int lines = 0; lines < 200; ++lines) {
      line.clear();
      char c;
      while (line.size() < 4096 && ::read(host_->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
      if (std::regex_search(line, m, address)) break;
    }
    ASSERT_FALSE(m.empty()) << "no address printed";
    port_ = m[1].str();
    token_ = m[2].str();
  }
  void TearDown() override {
    if (host_ && !host_->try_wait()) host_->kill_tree(std::chrono::seconds(5));
  }

  void connect() {
    auto results = resolver_.resolve("127.0.0.1", port_);
    asio::connect(ws_.next_layer(), results);
    timeval tv{20, 0};  // no read waits forever
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      req.set(http::field::origin, "http://127.0.0.1:" + port_);
    }));
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1:" + port_, "/ipc?token=" + token_ + "&label=main");
  }
  nlohmann::json exchange(const std::string& frame) {
    ws_.text(true);
    ws_.write(asio::buffer(frame));
    for (;;) {
      beast::flat_buffer buf;
      ws_.read(buf);
      auto msg = nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (msg.contains("id")) return msg;  // events are skipped
    }
  }

  std::optional<platform::Child> host_;
  std::string port_, token_;
  asio::io_context io_;
  tcp::resolver resolver_{io_};
  websocket::stream<tcp::socket> ws_{io_};
  vantreel::testing::TempHome home_;
};

TEST_F(TestHostProcess, HostileFramesGetErrorRepliesAndTheConnectionStays) {
  connect();
  std::size_t before = resident_kib(host_->pid());
  std::string huge = R"({"id":3,"cmd":"save_settings","args":{"settings":{"displayName":")" + std::string(17u << 20, 'x') + "\"}}}";
  EXPECT_EQ(exchange(huge), (nlohmann::json{{"id", 3}, {"ok", false}, {"value", "the request is larger than 16 MiB"}}));
  huge.clear();
  huge.shrink_to_fit();
  // A large call that parses into many small pieces.
  std::string wide = R"({"id":9,"cmd":"get_settings","args":{)";
  for (int i = 0; i < 600000; ++i) wide += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  wide += R"("last":0}})";
  EXPECT_EQ(exchange(wide)["ok"], true);
  // Given back once the call is done (the host trims after the event loop has run it).
  std::size_t after = 0;
  for (int i = 0; i < 100; ++i) {
    after = resident_kib(host_->pid());
#ifdef __SANITIZE_ADDRESS__
    break;
#endif
    if (after < before + 8 * 1024) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator keeps freed memory in quarantine
  EXPECT_LT(after, before + 8 * 1024) << "the memory of the large calls was given back";
#else
  (void)after;
#endif

  std::string deep = R"({"id":4,"cmd":"get_settings","args":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  EXPECT_EQ(exchange(deep)["value"], "the request is nested deeper than 128 levels");
  EXPECT_EQ(exchange(R"({"id":5,"cmd":"plugin:path|basename","args":{"path":"/a/\ud83d"}})")["value"], "\xEF\xBF\xBD");
  EXPECT_EQ(exchange(R"({"id":6,"cmd":"plugin:window|set_size","args":[]})")["ok"], false);
  // A reply of some size comes back whole.
  auto big = exchange(R"({"id":7,"cmd":"plugin:image|new","args":{"rgba":[)" + std::string(8191 * 2, ' ') + "]}}");
  EXPECT_EQ(big["id"], 7);
  EXPECT_EQ(exchange(R"({"id":8,"cmd":"get_settings"})")["ok"], true);
}

// The WebSocket door names us only by a loopback name with our port, as the proxies do; each row
// a Host header with the answer to the upgrade (token and Origin right in every row).
TEST_F(TestHostProcess, TheWebSocketRefusesForeignHostNames) {
  struct Row {
    std::string host;
    bool accepted;
  } rows[] = {
      {"127.0.0.1:" + port_, true},
      {"localhost:" + port_, true},
      {"LocalHost:" + port_, true},
      {"evil.example:" + port_, false},
      {"localhost.evil.example:" + port_, false},
      {"127.0.0.1.evil.example:" + port_, false},
      {"127.0.0.1", false},
      {"127.0.0.1:1", false},
      {"127.0.0.1:" + port_ + "0", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    tcp::socket socket(io_);
    asio::connect(socket, resolver_.resolve("127.0.0.1", port_));
    std::string upgrade = "GET /ipc?token=" + token_ + "&label=main HTTP/1.1\r\nHost: " + row.host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:" + port_ + "\r\n\r\n";
    asio::write(socket, asio::buffer(upgrade));
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(socket, buf, res);
    EXPECT_EQ(res.result(), row.accepted ? http::status::switching_protocols : http::status::forbidden);
    if (!row.accepted) {
      EXPECT_EQ(res.body(), "forbidden");
    }
  }
}

// An answer over 16 MiB comes back as a failure that names the limit, on a connection that stays.
TEST_F(TestHostProcess, AnAnswerOverTheLimitIsAnErrorReply) {
  auto models = home_.data_dir() / "config" / "models.json";
  std::filesystem::create_directories(models.parent_path());
  {
    std::ofstream out(models, std::ios::binary);
    out << "[";
    const std::string name(1000, 'n');
    for (int i = 0; i < 18000; ++i)
      out << (i ? "," : "") << R"({"internalId":"m-)" << i << R"(","name":")" << name << R"(","baseUrl":""})";
    out << "]";
  }
  connect();
  EXPECT_EQ(exchange(R"({"id":1,"cmd":"get_models"})"),
            (nlohmann::json{{"id", 1}, {"ok", false}, {"value", "the answer is larger than 16 MiB"}}));
  EXPECT_EQ(exchange(R"({"id":2,"cmd":"get_settings"})")["ok"], true);
}

TEST_F(TestHostProcess, ACallOnASlowFileNeitherHoldsOthersNorTheExit) {
  auto fifo = home_.path() / "slow.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  connect();
  ws_.text(true);
  // A FIFO is not a regular file: refused at once, without waiting for a writer.
  auto refused = exchange(nlohmann::json{{"id", 1}, {"cmd", "set_avatar"}, {"args", {{"sourcePath", fifo.string()}}}}.dump());
  EXPECT_EQ(refused["id"], 1);
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(exchange(R"({"id":2,"cmd":"get_settings"})")["id"], 2);
  EXPECT_EQ(exchange(R"({"id":3,"cmd":"plugin:window|is_visible"})")["id"], 3);

  // Quitting does not wait for the reader of the pipe.
  ASSERT_EQ(::kill(host_->pid(), SIGTERM), 0);
  auto status = host_->wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << "the host did not end";
  EXPECT_EQ(status->code, 0);
}

TEST_F(TestHostProcess, PagesCarryTheScriptApiFirst) {
  auto results = resolver_.resolve("127.0.0.1", port_);
  beast::tcp_stream stream(io_);
  stream.connect(results);
  http::request<http::empty_body> req{http::verb::get, "/index.html", 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  ASSERT_EQ(res.result(), http::status::ok);
  auto at = res.body().find("Object.defineProperty(window, '__VANTREEL__'");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, res.body().find("<script", res.body().find("</script>"))) << "before the page's own scripts";
}

TEST_F(TestHostProcess, AToolWindowPageCarriesItsInitScriptOnlyWithTheToken) {
  connect();
  auto launched = exchange(R"({"id":1,"cmd":"launch_game","args":{"toolId":"reversi","launchFile":"game.html",)"
                           R"("modelConfig":{"apiKey":"k-7f3a","model":"m</script>x"}}})");
  ASSERT_EQ(launched["ok"], true) << launched.dump();

  auto page = [&](const std::string& target) {
    auto results = resolver_.resolve("127.0.0.1", port_);
    beast::tcp_stream stream(io_);
    stream.connect(results);
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    return res.body();
  };
  std::string with = page("/tools/reversi.html?label=tool-reversi&token=" + token_);
  auto api = with.find("Object.defineProperty(window, '__VANTREEL__'");
  auto init = with.find("window.__MODEL_CONFIG__ = ");
  ASSERT_NE(init, std::string::npos);
  EXPECT_LT(api, init) << "after the script API";
  EXPECT_NE(with.find(R"("model":"m<\/script>x")"), std::string::npos) << "a closing tag in its strings cannot end it";
  EXPECT_EQ(page("/tools/reversi.html?label=tool-reversi&token=" + std::string(token_.size(), '0')).find("__MODEL_CONFIG__ ="),
            std::string::npos);
  EXPECT_EQ(page("/tools/reversi.html?label=tool-nothing&token=" + token_).find("__MODEL_CONFIG__ ="), std::string::npos);
}

}  // namespace
}  // namespace vantreel::app::test
