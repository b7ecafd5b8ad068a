#include "support/scripted_http_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <fstream>
#include <stdexcept>

#include "utils/platform/process.hpp"

namespace vantreel::testing {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool has_header(const HttpHeaders& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (iequals(k, name)) return true;
  return false;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct RangeAnswer {
  int status;                // 200, 206 or 416
  std::uint64_t first = 0;   // for 206
  std::uint64_t last = 0;
};

// One "bytes=" range; anything the server does not understand is ignored (full reply).
RangeAnswer answer_range(const std::optional<std::string>& header, std::uint64_t total) {
  if (!header) return {200};
  std::string_view h = *header;
  constexpr std::string_view prefix = "bytes=";
  if (!h.starts_with(prefix)) return {200};
  h.remove_prefix(prefix.size());
  if (h.find(',') != std::string_view::npos) return {200};
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return {200};
  auto a = h.substr(0, dash), b = h.substr(dash + 1);
  if (a.empty()) {
    auto n = parse_number(b);
    if (!n) return {200};
    if (*n == 0 || total == 0) return {416};
    std::uint64_t len = std::min(*n, total);
    return {206, total - len, total - 1};
  }
  auto first = parse_number(a);
  if (!first) return {200};
  std::uint64_t last = total == 0 ? 0 : total - 1;
  if (!b.empty()) {
    auto l = parse_number(b);
    if (!l || *l < *first) return {200};
    last = std::min(*l, last);
  }
  if (*first >= total) return {416};
  return {206, *first, last};
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

ScriptedReply ScriptedReply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

ScriptedReply ScriptedReply::sse(std::vector<std::string> chunks, std::chrono::milliseconds gap) {
  ScriptedReply r;
  r.stream = true;
  r.chunks = std::move(chunks);
  r.chunk_delay = gap;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  return r;
}

ScriptedReply ScriptedReply::stalled() {
  ScriptedReply r;
  r.stall = true;
  return r;
}

ScriptedReply ScriptedReply::cut(std::string body, std::size_t sent, std::string content_type) {
  ScriptedReply r = text(200, std::move(body), std::move(content_type));
  r.end = End::Cut;
  r.send_bytes = sent;
  return r;
}

ScriptedReply ScriptedReply::file(std::string bytes, std::string content_type) {
  ScriptedReply r = text(200, std::move(bytes), std::move(content_type));
  r.ranges = true;
  return r;
}

ScriptedReply ScriptedReply::file_at(const std::filesystem::path& path, std::string content_type) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return file(std::move(bytes), std::move(content_type));
}

std::string sse_data(std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; }

std::string sse_event(std::string_view name, std::string_view payload) {
  return "event: " + std::string(name) + "\ndata: " + std::string(payload) + "\n\n";
}

struct ScriptedHttpServer::Impl {
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<net::ssl::context> tls;
};

std::string run_openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
  platform::SpawnOptions o;
  o.program = "openssl";
  o.args = std::move(args);
  o.cwd = dir;
  auto out = platform::run_process(o);
  if (!out || !out->status.success())
    throw std::runtime_error("openssl failed: " + (out ? out->stderr_data : out.error()));
  return out->stdout_data;
}

TlsIdentity make_loopback_tls_identity(const std::filesystem::path& dir) {
  auto openssl = [&](std::vector<std::string> args) { run_openssl(dir, std::move(args)); };
  std::filesystem::create_directories(dir);
  {
    std::ofstream ext(dir / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  }
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           "ca.key", "-out", "ca.pem", "-subj", "/CN=scripted test CA", "-days", "2", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
           "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
           "server.pem", "-days", "2", "-extfile", "server.ext"});
  return {dir / "server.pem", dir / "server.key", dir / "ca.pem"};
}

struct ScriptedHttpServer::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  // Straight on the handle: another thread may be reading from the socket meanwhile.
#ifdef _WIN32
  void shutdown() { ::shutdown(socket.native_handle(), SD_BOTH); }
#else
  void shutdown() { ::shutdown(socket.native_handle(), SHUT_RDWR); }
#endif
};

ScriptedHttpServer::ScriptedHttpServer(const TlsIdentity& tls) : ScriptedHttpServer() {
  auto& ctx = impl_->tls.emplace(net::ssl::context::tls_server);
  ctx.use_certificate_chain_file(tls.certificate_chain.string());
  ctx.use_private_key_file(tls.private_key.string(), net::ssl::context::pem);
}

ScriptedHttpServer::ScriptedHttpServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

std::string ScriptedHttpServer::base_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}
std::string ScriptedHttpServer::url(std::string_view target) const { return base_url() + std::string(target); }

void ScriptedHttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  route_keys_.emplace_back(std::move(method), std::move(path));
  route_handlers_.push_back(std::move(handler));
}

void ScriptedHttpServer::enqueue(ScriptedReply reply) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(reply));
}

void ScriptedHttpServer::set_fallback(Handler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::size_t ScriptedHttpServer::request_count() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

bool ScriptedHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return log_.size() >= n; });
}

std::size_t ScriptedHttpServer::connections_accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

std::size_t ScriptedHttpServer::client_disconnects() const {
  std::lock_guard lock(mu_);
  return disconnects_;
}

bool ScriptedHttpServer::wait_for_client_disconnects(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return disconnects_ >= n; });
}

void ScriptedHttpServer::release_hangs() {
  std::lock_guard lock(mu_);
  ++release_generation_;
  cv_.notify_all();
}

void ScriptedHttpServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !acceptor_thread_.joinable()) return;
    stopping_ = true;
    cv_.notify_all();
    for (auto& w : connections_)
      if (auto c = w.lock()) c->shutdown();
  }
  // Wake the blocking accept with a connection of our own.
  if (acceptor_thread_.joinable()) {
    try {
      net::io_context io;
      tcp::socket s(io);
      s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    } catch (...) {
    }
    acceptor_thread_.join();
  }
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

void ScriptedHttpServer::accept_loop() {
  while (true) {
    boost::system::error_code ec;
    tcp::socket socket(impl_->io);
    impl_->acceptor.accept(socket, ec);
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (ec) continue;
    ++accepted_;
    socket.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Connection>(std::move(socket));
    connections_.push_back(conn);
    threads_.emplace_back([this, conn] { serve(conn); });
  }
}

ScriptedReply ScriptedHttpServer::pick_reply(const RecordedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < route_keys_.size(); ++i) {
      const auto& [method, path] = route_keys_[i];
      if ((method.empty() || method == req.method) && path == req.path()) {
        handler = route_handlers_[i];
        break;
      }
    }
    if (!handler && !queue_.empty()) {
      auto r = std::move(queue_.front());
      queue_.pop_front();
      return r;
    }
    if (!handler) handler = fallback_;
  }
  if (handler) return handler(req);
  return ScriptedReply::text(404, "no scripted reply");
}

bool ScriptedHttpServer::pause_until(std::chrono::steady_clock::time_point until, std::uint64_t generation) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [&] { return stopping_ || release_generation_ != generation; });
  return !stopping_ && release_generation_ == generation;
}

void ScriptedHttpServer::serve(std::shared_ptr<Connection> conn) {
  if (impl_->tls) {
    net::ssl::stream<tcp::socket&> tls(conn->socket, *impl_->tls);
    boost::system::error_code ec;
    tls.handshake(net::ssl::stream_base::server, ec);
    if (!ec) serve_stream(tls);
  } else {
    serve_stream(conn->socket);
  }
  // No TLS close_notify: a closed connection is what every reply's end needs.
  boost::system::error_code ec;
  conn->socket.shutdown(tcp::socket::shutdown_both, ec);
  conn->socket.close(ec);
}

template <class Stream>
void ScriptedHttpServer::serve_stream(Stream& sock) {
  boost::beast::flat_buffer buffer;
  auto mark_disconnect = [&] {
    std::lock_guard lock(mu_);
    if (!stopping_) ++disconnects_;
    cv_.notify_all();
  };
  auto hold = [&](std::uint64_t generation) {
    pause_until(std::chrono::steady_clock::time_point::max(), generation);
  };
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    parser.header_limit(1 << 20);
    boost::system::error_code ec;
    http::read(sock, buffer, parser, ec);
    if (ec) break;
    auto& msg = parser.get();
    RecordedRequest rec;
    rec.method = std::string(msg.method_string());
    rec.target = std::string(msg.target());
    for (const auto& f : msg) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    rec.body = msg.body();
    bool keep_alive = msg.keep_alive();
    std::uint64_t generation;
    {
      std::lock_guard lock(mu_);
      log_.push_back(rec);
      generation = release_generation_;
      cv_.notify_all();
    }

    ScriptedReply reply = pick_reply(rec);
    if (reply.stall) {
      hold(generation);
      break;
    }
    if (reply.delay.count() > 0 && !pause_until(std::chrono::steady_clock::now() + reply.delay, generation)) break;

    // Work out status and body for ranges.
    std::string_view body = reply.body;
    int status = reply.status;
    HttpHeaders headers = reply.headers;
    if (reply.ranges) {
      auto ans = answer_range(rec.header("Range"), body.size());
      if (!has_header(headers, "Accept-Ranges")) headers.emplace_back("Accept-Ranges", "bytes");
      if (ans.status == 206) {
        status = 206;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(ans.first) + "-" + std::to_string(ans.last) +
                                                  "/" + std::to_string(body.size()));
        body = body.substr(ans.first, ans.last - ans.first + 1);
      } else if (ans.status == 416) {
        status = 416;
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
        body = {};
      }
    }

    http::response<http::empty_body> res;
    res.result(static_cast<unsigned>(status));
    res.version(11);
    for (const auto& [k, v] : headers) res.insert(k, v);
    bool closing = reply.close || !keep_alive || reply.end != ScriptedReply::End::Complete;
    if (closing) res.set(http::field::connection, "close");
    if (reply.stream) {
      res.chunked(true);
    } else if (!has_header(headers, "Content-Length")) {
      res.content_length(body.size());
    }
    http::response_serializer<http::empty_body> sr(res);
    http::write_header(sock, sr, ec);
    if (ec) {
      mark_disconnect();
      break;
    }

    bool failed = false;
    if (reply.stream) {
      for (const auto& chunk : reply.chunks) {
        if (reply.chunk_delay.count() > 0 &&
            !pause_until(std::chrono::steady_clock::now() + reply.chunk_delay, generation)) {
          failed = true;
          break;
        }
        if (chunk.empty()) continue;  // an empty chunk would end the stream
        net::write(sock, http::make_chunk(net::buffer(chunk)), ec);
        if (ec) {
          mark_disconnect();
          failed = true;
          break;
        }
      }
      if (!failed && reply.end == ScriptedReply::End::Complete) {
        net::write(sock, http::make_chunk_last(), ec);
        if (ec) {
          mark_disconnect();
          failed = true;
        }
      }
    } else {
      std::string_view part =
          reply.end == ScriptedReply::End::Complete ? body : body.substr(0, std::min(reply.send_bytes, body.size()));
      if (!part.empty()) {
        net::write(sock, net::buffer(part.data(), part.size()), ec);
        if (ec) {
          mark_disconnect();
          failed = true;
        }
      }
    }
    if (failed) break;
    if (reply.end == ScriptedReply::End::Hang) hold(generation);
    if (closing) break;
  }
}

}  // namespace vantreel::testing
