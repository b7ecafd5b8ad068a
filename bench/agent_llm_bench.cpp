// Cost of the agent's model client on a long answer: 10,000 small Chat deltas served from a
// loopback server, read by stream_llm (transfer, SSE lines, JSON per chunk, sink calls). Baseline
// for the same run: the same bytes from the same server read raw by a libcurl easy transfer whose
// write callback only counts them. Read the figure as the ratio of the two.
#include "services/agent/llm_client.hpp"
#include "services/curl_handles.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

namespace ag = vantreel::services::agent;

std::string answer_stream(int deltas) {
  std::string out;
  for (int i = 0; i < deltas; ++i)
    out += R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":"tok )" +
           std::to_string(i % 10) + R"("},"finish_reason":null}]})" + "\n\n";
  out += R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
         "\n\ndata: [DONE]\n\n";
  return out;
}

// Answers every connection with the same event stream, then closes it.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string body) {
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[8192];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // The request body (announced by Content-Length) is small; read what is there.
      std::size_t at = 0;
      while (at < response_.size()) {
        ssize_t n = ::write(c, response_.data() + at, response_.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      while (::read(c, buf, sizeof buf) > 0) {
      }
      ::close(c);
    }
  }
  std::string response_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

LoopbackServer& server() {
  static LoopbackServer s(answer_stream(10'000));
  return s;
}

size_t count_bytes(char*, size_t size, size_t n, void* user) {
  *static_cast<std::size_t*>(user) += size * n;
  return size * n;
}

void BM_RawCurlRead(benchmark::State& state) {
  vantreel::services::ensure_curl_global();
  const std::string url = server().url();
  const std::string body = "{}";
  for (auto _ : state) {
    vantreel::services::CurlEasy easy(curl_easy_init());
    std::size_t bytes = 0;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &bytes);
    curl_easy_perform(easy.get());
    benchmark::DoNotOptimize(bytes);
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes));
  }
}

void BM_ClientTenThousandDeltas(benchmark::State& state) {
  ag::LlmEndpoint endpoint{ag::LlmProtocol::OpenAiChat, server().url(), "key", "m"};
  std::size_t text = 0;
  ag::StreamSink sink;
  sink.on_text = [&](std::string_view t) { text += t.size(); };
  for (auto _ : state) {
    auto reply = ag::stream_llm(endpoint, "{}", sink, {});
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  benchmark::DoNotOptimize(text);
}

BENCHMARK(BM_RawCurlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientTenThousandDeltas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
