// The proxy as a whole process, against a scripted Chat Completions provider on loopback.
//
// BM_AddedLatency: one stream of 200 chunks, read directly from the provider (over one connection
// kept open for every request, as the proxy keeps its upstream connection) and through the
// proxy, in pairs in the same run; medians of the time to the first event and to the end, and the
// median, p90 and p99 over the pairs of the time the proxy adds.
// BM_Load: 200 and then 1,000 streams of 200 chunks at once through one proxy, with the chunks
// 1 ms apart, then 1,000 with no gap between them; every stream must
// arrive complete with its text in order. Reported: the proxy process's peak resident memory, its
// CPU time per stream, and that CPU time against the converter's own per stream (the same chunks
// fed to the converter in this process). The same round then runs through a bare relay, which
// passes the bytes through as they come (a read and a write for each, on one epoll loop, nothing
// parsed): what any process on this road pays the kernel for the same streams, against the
// converter and against the proxy.
//
// The proxy runs in child processes forked before any thread exists, so its memory and CPU
// figures are its own: one with the program's configuration (its own one-thread loop) and, for
// the latency, one whose loop has a thread per logical processor (the shared run time's size);
// the bare relay is a child process too.
#include "services/codex_proxy/server/proxy_server.hpp"
#include "services/codex_proxy/responses_stream.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "support/loopback_client.hpp"
#include "support/raw_socket.hpp"
#include "support/scripted_http_server.hpp"
#include "utils/fs.hpp"
#include "utils/runtime.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace {

using namespace vantreel;
using Clock = std::chrono::steady_clock;
constexpr int kChunks = 200;
constexpr const char* kKey = "sk-bench-key-0000000000000000";

std::string chat_chunk(int i) {
  nlohmann::json c = {{"id", "chatcmpl-b"},
                      {"object", "chat.completion.chunk"},
                      {"choices", {{{"index", 0}, {"delta", {{"content", "t" + std::to_string(i) + " "}}}}}}};
  return "data: " + c.dump() + "\n\n";
}

std::vector<std::string> chat_stream() {
  std::vector<std::string> chunks;
  for (int i = 0; i < kChunks; ++i) chunks.push_back(chat_chunk(i));
  chunks.push_back(R"(data: {"id":"chatcmpl-b","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})" "\n\n");
  chunks.push_back("data: [DONE]\n\n");
  return chunks;
}

std::string expected_text() {
  std::string t;
  for (int i = 0; i < kChunks; ++i) t += "t" + std::to_string(i) + " ";
  return t;
}

// ---- the proxy process ----

struct ProxyProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

std::filesystem::path& bench_home() {
  static std::filesystem::path home = [] {
    char tmpl[] = "/tmp/vantreel-proxy-bench-XXXXXX";
    std::filesystem::path h = ::mkdtemp(tmpl);
    ::setenv("HOME", h.c_str(), 1);
    return h;
  }();
  return home;
}

Awaitable<void> serve_forever(std::shared_ptr<services::codex_proxy::server::ProxyServer> server) {
  auto op = server->serve();
  (void)co_await std::move(op);
}

// A proxy process whose event loop has `threads` threads (0: one per logical processor).
ProxyProcess fork_proxy(unsigned threads) {
  bench_home();
  ProxyProcess out;
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  out.pid = ::fork();
  if (out.pid == 0) {
    ::close(fds[0]);
    Runtime rt(threads, 1);
    services::codex_proxy::server::ProxyOptions options;
    options.port = 0;
    auto server = services::codex_proxy::server::ProxyServer::bind(rt.executor(), options);
    if (!server) std::_Exit(2);
    std::uint16_t port = (*server)->port();
    if (::write(fds[1], &port, sizeof port) != sizeof port) std::_Exit(3);
    boost::asio::co_spawn(rt.executor(), serve_forever(*server), boost::asio::detached);
    while (true) ::pause();
  }
  ::close(fds[1]);
  if (::read(fds[0], &out.port, sizeof out.port) != sizeof out.port) std::abort();
  ::close(fds[0]);
  return out;
}

// ---- the bare relay ----

// The relay's upstream port, set by the parent once the scripted provider listens (the relay is
// forked before it exists).
std::atomic<std::uint16_t>* relay_upstream_port() {
  static auto* port = [] {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint16_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) std::abort();
    return new (shared) std::atomic<std::uint16_t>(0);
  }();
  return port;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Each connection gets one to the provider; whatever either side sends goes to the other as it
// comes, and either side's end closes both.
[[noreturn]] void serve_relay(int listener) {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event listen_event{};
  listen_event.events = EPOLLIN;
  listen_event.data.fd = listener;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &listen_event);
  std::unordered_map<int, int> peer;
  auto watch = [ep](int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
  };
  auto drop = [&](int fd) {
    auto it = peer.find(fd);
    if (it == peer.end()) return;
    const int other = it->second;
    peer.erase(it);
    peer.erase(other);
    ::close(fd);  // closing takes a socket out of the epoll set
    ::close(other);
  };
  std::vector<char> buffer(64 * 1024);
  epoll_event ready[256];
  while (true) {
    const int n = ::epoll_wait(ep, ready, 256, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = testing::loopback_address(relay_upstream_port()->load());
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
          ::close(client);
          if (upstream >= 0) ::close(upstream);
          continue;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        peer[client] = upstream;
        peer[upstream] = client;
        watch(client);
        watch(upstream);
        continue;
      }
      auto it = peer.find(fd);
      if (it == peer.end()) continue;  // closed earlier in this round
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got > 0 && write_all(it->second, buffer.data(), static_cast<std::size_t>(got))) continue;
      if (got < 0 && errno == EINTR) continue;
      drop(fd);
    }
  }
}

ProxyProcess fork_relay() {
  relay_upstream_port();
  ProxyProcess out;
  const int listener = testing::listen_loopback(out.port, 4096);
  if (listener < 0 || out.port == 0) std::abort();
  out.pid = ::fork();
  if (out.pid == 0) serve_relay(listener);
  ::close(listener);
  return out;
}

// [0]: the program's configuration (the proxy's own one-thread loop); [1]: a loop with one thread
// per logical processor, the size of the shared run time; [2]: the bare relay.
std::array<ProxyProcess, 3>& proxies() {
  static std::array<ProxyProcess, 3> all = [] {
    std::array<ProxyProcess, 3> p{fork_proxy(1), fork_proxy(0), fork_relay()};
    std::atexit([] {
      for (auto& q : proxies()) {
        ::kill(q.pid, SIGKILL);
        ::waitpid(q.pid, nullptr, 0);
      }
      std::error_code ec;
      std::filesystem::remove_all(bench_home(), ec);
    });
    return p;
  }();
  return all;
}
const ProxyProcess& proxy() { return proxies()[0]; }
const ProxyProcess& relay() { return proxies()[2]; }

// VmHWM (peak resident set) in KiB, and user+system CPU seconds, of a process.
long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Fixture {
  testing::ScriptedHttpServer upstream;
  Fixture(std::chrono::milliseconds gap = {}) {
    auto chunks = chat_stream();
    upstream.set_fallback([chunks, gap](const auto&) { return testing::ScriptedReply::sse(chunks, gap); });
    nlohmann::json route = {{"baseUrl", upstream.base_url() + "/v1"}, {"apiKey", kKey}, {"actualModel", "bench-model"}};
    if (!write_file_atomic(bench_home() / ".vantreel" / "codex.json", route.dump()).ok()) std::abort();
    relay_upstream_port()->store(upstream.port());
  }
};

testing::LoopbackRequest codex_request() {
  testing::LoopbackRequest r;
  r.body = R"({"model":"gpt-5.5","input":"go","stream":true})";
  r.headers = {{"Authorization", std::string("Bearer ") + kKey}};
  return r;
}

// Every text delta, in order, equals the provider's text, and the stream completed.
bool complete_in_order(const std::string& body) {
  std::string text;
  std::size_t at = 0;
  std::string last_type;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    std::size_t end = body.find('\n', at);
    auto d = nlohmann::json::parse(body.substr(at + 6, end - at - 6), nullptr, false);
    at = end;
    if (!d.is_object()) return false;
    last_type = d.value("type", "");
    if (last_type == "response.output_text.delta") text += d.value("delta", "");
  }
  return last_type == "response.completed" && text == expected_text();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}
double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// The direct side of the added time: one connection to the provider, kept open for every
// request, as the proxy keeps its own upstream connection. A new connection per direct request
// would make the provider start a handler thread that the proxied request never waits for.
class KeptAliveClient {
 public:
  explicit KeptAliveClient(std::uint16_t port) : port_(port) { connect(); }
  ~KeptAliveClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeptAliveClient(const KeptAliveClient&) = delete;
  KeptAliveClient& operator=(const KeptAliveClient&) = delete;

  // Sends one request and reads its chunked reply to the last chunk; the times from `t0` to the
  // first "data: " of the body and to its end. False when the reply did not come whole.
  bool stream(const testing::LoopbackRequest& r, Clock::time_point t0, Clock::duration& first,
              Clock::duration& last) {
    if (fd_ < 0 && !connect()) return false;
    std::string head = r.method + " " + r.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
                       "\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    head += r.body;
    if (!write_all(fd_, head.data(), head.size())) return drop();
    std::string in;
    std::size_t body_at = std::string::npos;
    bool seen_first = false;
    char buffer[16 * 1024];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return drop();
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return drop();
      in.append(buffer, static_cast<std::size_t>(n));
      if (body_at == std::string::npos) {
        const std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (!in.starts_with("HTTP/1.1 200")) return drop();
        body_at = end + 4;
      }
      if (!seen_first && in.find("data: ", body_at) != std::string::npos) {
        first = Clock::now() - t0;
        seen_first = true;
      }
      // The last chunk ends the body (the data's own line ends are plain line feeds).
      if (in.size() >= body_at + 5 && in.ends_with("\r\n0\r\n\r\n")) {
        last = Clock::now() - t0;
        return seen_first;
      }
    }
  }

 private:
  bool connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = testing::loopback_address(port_);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return drop();
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }
  bool drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  }

  std::uint16_t port_;
  int fd_ = -1;
};

// The figure to read: added_last_ms_p50, the median over pairs of (proxied - direct) time to the
// last event, each pair run back to back (in alternating order) on the same machine state.
void BM_AddedLatency(benchmark::State& state) {
  const ProxyProcess& under_test = proxies()[state.range(0)];
  Fixture f;
  std::vector<double> direct_first, direct_last, proxy_first, proxy_last, added_first, added_last;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  testing::LoopbackRequest direct_request = codex_request();
  direct_request.target = "/v1/chat/completions";
  KeptAliveClient provider(f.upstream.port());
  auto direct = [&] {
    Clock::duration first{}, last{};
    if (!provider.stream(direct_request, Clock::now(), first, last))
      state.SkipWithError("a stream read directly from the provider was incomplete");
    direct_first.push_back(ms(first));
    direct_last.push_back(ms(last));
  };
  auto proxied = [&] {
    auto t0 = Clock::now();
    testing::LoopbackStream s(under_test.port, codex_request());
    s.read_until("event: ");
    proxy_first.push_back(ms(Clock::now() - t0));
    s.read_to_end();
    proxy_last.push_back(ms(Clock::now() - t0));
    if (!complete_in_order(s.body())) state.SkipWithError("a stream through the proxy was incomplete");
  };
  bool direct_first_now = true;
  for (auto _ : state) {
    if (direct_first_now) {
      direct();
      proxied();
    } else {
      proxied();
      direct();
    }
    direct_first_now = !direct_first_now;
    added_first.push_back(proxy_first.back() - direct_first.back());
    added_last.push_back(proxy_last.back() - direct_last.back());
  }
  state.counters["direct_first_ms_p50"] = median(direct_first);
  state.counters["direct_last_ms_p50"] = median(direct_last);
  state.counters["proxy_first_ms_p50"] = median(proxy_first);
  state.counters["proxy_last_ms_p50"] = median(proxy_last);
  state.counters["added_first_ms_p50"] = median(added_first);
  state.counters["added_last_ms_p50"] = median(added_last);
  state.counters["added_last_ms_p90"] = quantile(added_last, 0.9);
  state.counters["added_last_ms_p99"] = quantile(added_last, 0.99);
  state.counters["load_1min"] = load_average();
}
// Argument 0: the proxy's own one-thread loop; 1: a loop with a thread per logical processor.
BENCHMARK(BM_AddedLatency)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

// CPU seconds the converter alone spends on one stream's bytes, on this thread: the chunks are
// made before the clock starts, and each goes through the calls the proxy's stream pump makes
// (its events appended into a batch that is handed on whole, a fresh batch per read).
double converter_cpu_per_stream() {
  const std::vector<std::string> chunks = chat_stream();
  auto store = std::make_shared<services::codex_proxy::SessionStore>();
  constexpr int kRounds = 200;
  timespec a{}, b{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  std::size_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    services::codex_proxy::ResponsesStream s(store, std::string("gpt-5.5"), {}, true);
    std::string batch;
    s.start_into(batch);
    bytes += batch.size();
    for (const auto& c : chunks) {
      batch = std::string();
      s.feed_into(c, batch);
      bytes += batch.size();
    }
    batch = std::string();
    s.end_into(batch);
    bytes += batch.size();
  }
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  benchmark::DoNotOptimize(bytes);
  return ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9) / kRounds;
}

// The chat stream as the provider sends it, whole and in order (what the relay passes on).
bool provider_stream_complete(const std::string& body) {
  std::string expected;
  for (const auto& c : chat_stream()) expected += c;
  return body == expected;
}

// `streams` clients at once, each on a thread of its own reading one stream to its end; the
// bodies in the order the clients started.
std::vector<std::string> run_streams(std::uint16_t port, const testing::LoopbackRequest& request, int streams) {
  std::vector<std::string> bodies(streams);
  std::vector<std::thread> clients;
  for (int i = 0; i < streams; ++i)
    clients.emplace_back([&bodies, &request, port, i] {
      testing::LoopbackStream s(port, request);
      s.read_to_end(std::chrono::seconds(120));
      bodies[i] = s.body();
    });
  for (auto& c : clients) c.join();
  return bodies;
}

// Arguments: streams at once, and the gap between the provider's chunks in milliseconds (1: the
// streams overlap as real answers do; 0: each stream comes as fast as it can be read, so the
// per-read costs are all there is). The figures to read: failed_streams (0: every stream complete and
// in order), proxy_peak_rss_mb, proxy_to_converter_cpu (the proxy's CPU per stream against the
// converter's own on the same chunks), relay_to_converter_cpu (the bare relay's, the floor of any
// process on this road) and proxy_to_relay_cpu.
void BM_Load(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  Fixture f(std::chrono::milliseconds(state.range(1)));
  testing::LoopbackRequest relayed = codex_request();
  relayed.target = "/v1/chat/completions";
  // The converter's own figure is taken between the rounds (its median), so both see the same
  // machine; the proxy's and the relay's CPU are counted over their rounds alone.
  std::vector<double> converter_runs{converter_cpu_per_stream()};
  int failed = 0;
  int relay_failed = 0;
  double proxy_cpu_total = 0;
  double relay_cpu_total = 0;
  int rounds = 0;
  for (auto _ : state) {
    double cpu_before = cpu_seconds(proxy().pid);
    auto bodies = run_streams(proxy().port, codex_request(), streams);
    proxy_cpu_total += cpu_seconds(proxy().pid) - cpu_before;
    for (const auto& b : bodies) failed += !complete_in_order(b);

    cpu_before = cpu_seconds(relay().pid);
    bodies = run_streams(relay().port, relayed, streams);
    relay_cpu_total += cpu_seconds(relay().pid) - cpu_before;
    for (const auto& b : bodies) relay_failed += !provider_stream_complete(b);

    converter_runs.push_back(converter_cpu_per_stream());
    ++rounds;
  }
  const double converter = median(converter_runs);
  const double proxy_cpu = proxy_cpu_total / (rounds * streams);
  const double relay_cpu = relay_cpu_total / (rounds * streams);
  if (failed) state.SkipWithError("streams through the proxy were incomplete or out of order");
  if (relay_failed) state.SkipWithError("streams through the bare relay were incomplete");
  state.counters["failed_streams"] = failed;
  state.counters["proxy_peak_rss_mb"] = peak_rss_kib(proxy().pid) / 1024.0;
  state.counters["proxy_cpu_ms_per_stream"] = proxy_cpu * 1000;
  state.counters["relay_cpu_ms_per_stream"] = relay_cpu * 1000;
  state.counters["converter_cpu_ms_per_stream"] = converter * 1000;
  state.counters["proxy_to_converter_cpu"] = converter > 0 ? proxy_cpu / converter : 0;
  state.counters["relay_to_converter_cpu"] = converter > 0 ? relay_cpu / converter : 0;
  state.counters["proxy_to_relay_cpu"] = relay_cpu > 0 ? proxy_cpu / relay_cpu : 0;
  state.counters["load_1min"] = load_average();
}
// 200 first, then 1,000: the peak memory of the second run is the 1,000-stream figure.
BENCHMARK(BM_Load)
    ->Args({200, 1})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  proxies();  // fork before Google Benchmark or any fixture starts a thread
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
