#include "services/codex_proxy/server/upstream.hpp"

#include "services/codex_proxy/server/wakeup.hpp"
#include "utils/platform/tcp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

#if defined(__linux__)
#include <boost/asio/posix/stream_descriptor.hpp>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vantreel::services::codex_proxy::server {

namespace asio = boost::asio;
using asio::ip::tcp;

// The reader's watchdog rings the doorbell (the state's `bell`) when a limited wait may have run
// out: armed once and left running while events come, so a stream's every read costs no timer of
// its own.
struct UpstreamTransfer::Bell {
  explicit Bell(asio::any_io_executor ex) : watchdog(ex) {}
  asio::steady_timer watchdog;
};

// Shared by the reader and the client's strand; every member below `mu` is guarded by it.
struct UpstreamTransfer::State : std::enable_shared_from_this<UpstreamTransfer::State> {
  explicit State(asio::any_io_executor reader) : bell(std::move(reader)) {}

  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Written by curl callbacks only (the client's strand).
  UpstreamClient::Impl* owner = nullptr;  // set when the transfer is added
  bool in_due = false;                     // listed to be rung at the end of this round
  long header_status = 0;
  std::optional<std::string> content_type;
  std::vector<std::pair<std::string, std::string>> retry_headers;

  ~State() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  std::mutex mu;
  std::deque<UpstreamEvent> events;
  std::size_t queued_bytes = 0;
  bool head_sent = false;
  bool paused = false;
  bool finished = false;   // End or Error queued
  bool cancelled = false;  // the reader is gone or gave up
  bool reader_gone = false;
  bool watch_armed = false;  // the reader's watchdog (see Bell) is set for `watch_deadline`
  std::chrono::steady_clock::time_point watch_deadline;

  // The strand queues without ringing and rings once per round of libcurl work, so the bytes of
  // one socket read reach the reader in one wake-up. The bell is rung with `mu` released (see
  // Wakeup): `take_ring_locked` says whether to.
  bool ring_due = false;
  void push_locked(UpstreamEvent e) {
    if (e.kind == UpstreamEvent::Kind::Data) queued_bytes += e.bytes.size();
    events.push_back(std::move(e));
    ring_due = true;
  }
  bool take_ring_locked() { return std::exchange(ring_due, false) && !reader_gone; }

  Wakeup bell;  // rung for the reader; waited on by `next`
};

namespace {

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Everything below runs on `ex` (the proxy's strand): the multi handle is driven by asio through
// libcurl's socket and timer callbacks, so an upstream read, its conversion and the client write
// happen on the same thread. Waits that are still pending hold only a weak reference.
struct UpstreamClient::Impl : std::enable_shared_from_this<UpstreamClient::Impl> {
  using State = UpstreamTransfer::State;

  // A socket libcurl asked us to watch. A connection's socket is opened by us (libcurl's open
  // hook) and wrapped once: it stays wrapped while libcurl pauses it or keeps it for reuse, and is
  // closed through its wrapper when libcurl closes it (the close hook). Wrapping a descriptor
  // again is not possible everywhere (on Windows a socket joins the completion port once, and
  // letting go of it is not always supported). Any other descriptor libcurl watches stays
  // libcurl's: it is released, never closed, when libcurl stops watching it.
  struct Watched {
    std::unique_ptr<tcp::socket> socket;
    int want = 0;  // CURL_POLL_IN / OUT / INOUT; 0 while libcurl does not watch it
    bool reading = false, writing = false;
    bool owned = false;  // opened by the open hook, closed by the close hook
    std::uint64_t generation = 0;
  };

  CURLM* multi = nullptr;
  asio::any_io_executor ex;
  asio::steady_timer timer;
  std::chrono::milliseconds connect_timeout{30000};
  std::unordered_map<CURL*, std::shared_ptr<State>> running;
  std::unordered_map<curl_socket_t, Watched> sockets;
  std::uint64_t next_generation = 0;
  std::vector<std::shared_ptr<State>> due;  // rung once the current round of libcurl work ends
  std::atomic<std::size_t> active{0};

#if defined(__linux__)
  // On Linux libcurl's sockets sit in an epoll set of our own, level-triggered and changed only
  // when libcurl changes what it waits for, and the loop waits on that set alone: a wait of the
  // loop's own on each socket would be armed again after every read (a system call per read).
  // The sockets are libcurl's; nothing else wraps them.
  int poller = -1;
  asio::posix::stream_descriptor poller_wait;
  bool poller_waiting = false;
  std::unordered_map<curl_socket_t, std::uint32_t> polled;  // the events each socket is in the set for

  explicit Impl(asio::any_io_executor e) : ex(e), timer(e), poller_wait(e) {}
#else
  explicit Impl(asio::any_io_executor e) : ex(e), timer(e) {}
#endif

  ~Impl() {
    for (auto& [easy, st] : running) curl_multi_remove_handle(multi, easy);
    running.clear();
    if (multi) curl_multi_cleanup(multi);  // closes the cached connections through the close hook
    for (auto& [fd, w] : sockets) {
      boost::system::error_code ec;
      if (w.owned) w.socket->close(ec);
      else forget(w);
    }
  }

  // Runs `f` on the strand with the client alive; at once when already there.
  template <class F>
  void on_strand(F f) {
    asio::dispatch(ex, [weak = weak_from_this(), f = std::move(f)]() mutable {
      if (auto self = weak.lock()) f(*self);
    });
  }

  static void note_due(State& st) {
    if (st.owner == nullptr || st.in_due) return;
    st.in_due = true;
    st.owner->due.push_back(st.shared_from_this());
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<State*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      st->content_type.reset();
      st->retry_headers.clear();
    } else if (iequals_prefix(line, "content-type:")) {
      st->content_type = std::string(trim(line.substr(13)));
    } else if (iequals_prefix(line, "retry-after:") || iequals_prefix(line, "x-ratelimit-reset")) {
      // The waits a provider asks for (kept for the error classification).
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name(trim(line.substr(0, colon)));
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        st->retry_headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
      }
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) deliver_head(*st, code);
    }
    return size * n;
  }

  static void deliver_head(State& st, long code) {
    std::lock_guard lock(st.mu);
    if (st.head_sent || st.cancelled) return;
    st.head_sent = true;
    UpstreamEvent e;
    e.kind = UpstreamEvent::Kind::Head;
    e.status = static_cast<int>(code);
    e.content_type = st.content_type;
    e.retry_headers = st.retry_headers;
    st.push_locked(std::move(e));
    note_due(st);
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<State*>(user);
    size_t len = size * n;
    if (!st->head_sent) {
      long code = 0;
      curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &code);
      deliver_head(*st, code);
    }
    std::lock_guard lock(st->mu);
    if (st->cancelled) return 0;  // a short write ends the transfer
    if (st->queued_bytes >= UpstreamTransfer::kBufferedBytes) {
      st->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again after the resume
    }
    // Bytes that come while the reader is busy join the event still waiting, up to a size that
    // keeps every step of the reader small.
    if (!st->events.empty() && st->events.back().kind == UpstreamEvent::Kind::Data &&
        st->events.back().bytes.size() + len <= UpstreamTransfer::kJoinedBytes) {
      st->events.back().bytes.append(data, len);
      st->queued_bytes += len;
    } else {
      UpstreamEvent e;
      e.kind = UpstreamEvent::Kind::Data;
      e.bytes.assign(data, len);
      st->push_locked(std::move(e));
    }
    st->ring_due = true;
    note_due(*st);
    return len;
  }

  void add(const std::shared_ptr<State>& st) {
    {
      std::lock_guard lock(st->mu);
      if (st->cancelled) return;
    }
    CURL* e = st->easy;
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    st->owner = this;
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      finish(*st, CURLE_FAILED_INIT);
      ring();
      return;
    }
    running.emplace(e, st);
    active.fetch_add(1);
    act(CURL_SOCKET_TIMEOUT, 0);  // starts it now rather than on the next timer round
  }

  void remove(const std::shared_ptr<State>& st) {
    auto it = running.find(st->easy);
    if (it == running.end()) return;
    curl_multi_remove_handle(multi, st->easy);
    running.erase(it);
    active.fetch_sub(1);
  }

  void resume(const std::shared_ptr<State>& st) {
    if (!running.contains(st->easy)) return;
    curl_easy_pause(st->easy, CURLPAUSE_CONT);  // may hand the held bytes over at once
    done_round();
  }

  static void finish(State& st, CURLcode code) {
    if (code == CURLE_OK && !st.head_sent) {
      long status = 0;
      curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
      deliver_head(st, status);
    }
    std::lock_guard lock(st.mu);
    if (st.finished) return;
    st.finished = true;
    UpstreamEvent e;
    if (code == CURLE_OK) {
      e.kind = UpstreamEvent::Kind::End;
    } else {
      e.kind = UpstreamEvent::Kind::Error;
      e.bytes = st.errbuf[0] != '\0' ? std::string(st.errbuf) : std::string(curl_easy_strerror(code));
    }
    st.push_locked(std::move(e));
    note_due(st);
  }

  // One round of libcurl work for a socket (or the timeout), then the transfers it finished and
  // the readers it gave something to.
  void act(curl_socket_t fd, int flags) {
    int still = 0;
    curl_multi_socket_action(multi, fd, flags, &still);
    done_round();
  }

  void done_round() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = running.find(m->easy_handle);
      if (it == running.end()) continue;
      auto st = it->second;
      finish(*st, m->data.result);
      remove(st);
    }
    ring();
  }

  // A reader waiting on this strand runs inside its ring (see Wakeup), and may call back in
  // (resume, cancel): `due` is swapped out first, so what it adds is rung by its own round.
  void ring() {
    std::vector<std::shared_ptr<State>> now;
    now.swap(due);
    for (auto& st : now) {
      st->in_due = false;
      bool ring_it;
      {
        std::lock_guard lock(st->mu);
        ring_it = st->take_ring_locked();
      }
      if (ring_it) st->bell.ring();
    }
    now.clear();
    if (due.empty()) due.swap(now);  // keeps the storage
  }

  // ---- libcurl's callbacks ----

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& self = *static_cast<Impl*>(user);
#if defined(__linux__)
    return self.poll_for(fd, what);
#endif
    if (what == CURL_POLL_REMOVE) {
      if (auto it = self.sockets.find(fd); it != self.sockets.end()) {
        if (it->second.owned) {
          it->second.want = 0;  // a wait still pending finds nothing wanted and lapses
        } else {
          forget(it->second);
          self.sockets.erase(it);
        }
      }
      return 0;
    }
    auto it = self.sockets.find(fd);
    if (it == self.sockets.end()) {
      Watched w;
      w.socket = std::make_unique<tcp::socket>(self.ex);
      boost::system::error_code ec;
      w.socket->assign(tcp::v4(), fd, ec);  // the family is not used: the socket is only waited on
      if (ec) return -1;
      w.generation = ++self.next_generation;
      it = self.sockets.emplace(fd, std::move(w)).first;
    }
    it->second.want = what;
    self.arm(fd, it->second);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& self = *static_cast<Impl*>(user);
    self.timer.cancel();
    if (timeout_ms < 0) return 0;
    self.timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self.timer.async_wait([weak = self.weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto s = weak.lock()) s->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // A connection's socket, wrapped at once (see Watched). Other kinds are libcurl's alone.
  static curl_socket_t on_open(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto& self = *static_cast<Impl*>(user);
    const platform::NativeSocket made = platform::open_socket(address->family, address->socktype, address->protocol);
    if (made == platform::kNoSocket) return CURL_SOCKET_BAD;
    const auto fd = static_cast<curl_socket_t>(made);
#if defined(__linux__)
    (void)self;
    (void)purpose;
    return fd;
#endif
    const bool tcp_family = address->family == AF_INET || address->family == AF_INET6;
    if (purpose != CURLSOCKTYPE_IPCXN || address->socktype != SOCK_STREAM || !tcp_family) return fd;
    if (auto it = self.sockets.find(fd); it != self.sockets.end()) {
      // A descriptor libcurl closed without our hook, its number now reused.
      if (!it->second.owned) forget(it->second);
      self.sockets.erase(it);
    }
    Watched w;
    w.socket = std::make_unique<tcp::socket>(self.ex);
    boost::system::error_code ec;
    w.socket->assign(address->family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      platform::close_socket(made);
      return CURL_SOCKET_BAD;
    }
    w.owned = true;
    w.generation = ++self.next_generation;
    self.sockets.emplace(fd, std::move(w));
    return fd;
  }

  // Pending waits on the socket end as aborted and find it gone.
  static int on_close(void* user, curl_socket_t fd) {
    auto& self = *static_cast<Impl*>(user);
#if defined(__linux__)
    if (self.polled.erase(fd) > 0) ::epoll_ctl(self.poller, EPOLL_CTL_DEL, fd, nullptr);
#endif
    if (auto it = self.sockets.find(fd); it != self.sockets.end()) {
      if (it->second.owned) {
        boost::system::error_code ec;
        it->second.socket->close(ec);
        self.sockets.erase(it);
        return ec ? 1 : 0;
      }
      forget(it->second);
      self.sockets.erase(it);
    }
    platform::close_socket(static_cast<platform::NativeSocket>(fd));
    return 0;
  }

#if defined(__linux__)
  // What libcurl waits for on a socket, put in the set (CURL_POLL_REMOVE takes it out).
  int poll_for(curl_socket_t fd, int what) {
    std::uint32_t events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= EPOLLOUT;
    auto it = polled.find(fd);
    if (events == 0) {
      if (it != polled.end()) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        polled.erase(it);
      }
      return 0;
    }
    if (it != polled.end() && it->second == events) return 0;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    // A descriptor closed without libcurl's word leaves the set by itself: its number may be
    // listed here and be gone from the set, or the reverse.
    const bool listed = it != polled.end();
    if (::epoll_ctl(poller, listed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0 &&
        ::epoll_ctl(poller, listed ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0)
      return -1;
    polled[fd] = events;
    wait_poller();
    return 0;
  }

  void wait_poller() {
    if (poller_waiting) return;
    poller_waiting = true;
    poller_wait.async_wait(asio::posix::stream_descriptor::wait_read,
                           [weak = weak_from_this()](boost::system::error_code ec) {
                             auto s = weak.lock();
                             if (!s) return;
                             s->poller_waiting = false;
                             if (ec == asio::error::operation_aborted) return;
                             s->drain_poller();
                           });
  }

  // Every socket that is ready gets its round of libcurl work.
  void drain_poller() {
    constexpr int kBatch = 64;
    epoll_event ready[kBatch];
    int n = 0;
    do {
      n = ::epoll_wait(poller, ready, kBatch, 0);
      for (int i = 0; i < n; ++i) {
        const curl_socket_t fd = ready[i].data.fd;
        if (!polled.contains(fd)) continue;  // taken out by an earlier round of this batch
        const std::uint32_t e = ready[i].events;
        int flags = 0;
        if (e & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) flags |= CURL_CSELECT_IN;
        if (e & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (e & EPOLLERR) flags |= CURL_CSELECT_ERR;
        act(fd, flags);
      }
    } while (n == kBatch);
    if (!polled.empty()) wait_poller();
  }
#endif

  // Lets go of a socket's descriptor without closing it (pending waits end as aborted).
  static void forget(Watched& w) {
    if (!w.socket) return;
    boost::system::error_code ec;
    w.socket->release(ec);
    // Where the platform cannot release a descriptor, the wrapper is kept rather than have it
    // close a descriptor libcurl still owns.
    if (ec) (void)w.socket.release();
    w.socket.reset();
  }

  void arm(curl_socket_t fd, Watched& w) {
    if ((w.want & CURL_POLL_IN) && !w.reading) {
      w.reading = true;
      w.socket->async_wait(tcp::socket::wait_read, [weak = weak_from_this(), fd, g = w.generation](auto ec) {
        if (auto s = weak.lock()) s->ready(fd, g, CURL_CSELECT_IN, ec);
      });
    }
    if ((w.want & CURL_POLL_OUT) && !w.writing) {
      w.writing = true;
      w.socket->async_wait(tcp::socket::wait_write, [weak = weak_from_this(), fd, g = w.generation](auto ec) {
        if (auto s = weak.lock()) s->ready(fd, g, CURL_CSELECT_OUT, ec);
      });
    }
  }

  void ready(curl_socket_t fd, std::uint64_t generation, int flag, boost::system::error_code ec) {
    auto it = sockets.find(fd);
    if (it == sockets.end() || it->second.generation != generation) return;
    Watched& w = it->second;
    (flag == CURL_CSELECT_IN ? w.reading : w.writing) = false;
    if (ec == asio::error::operation_aborted) return;
    const int wanted = flag == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (!(w.want & wanted)) return;  // libcurl no longer waits for this
    act(fd, ec ? CURL_CSELECT_ERR : flag);
    it = sockets.find(fd);
    if (it != sockets.end() && it->second.generation == generation) arm(fd, it->second);
  }
};

UpstreamClient::UpstreamClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<UpstreamClient>> UpstreamClient::create(std::chrono::milliseconds connect_timeout,
                                                               asio::any_io_executor ex) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return make_error(curl_easy_strerror(global));
  auto impl = std::make_shared<Impl>(std::move(ex));
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return make_error("curl_multi_init failed");
#if defined(__linux__)
  impl->poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->poller < 0) return make_error(fmt::format("epoll_create1 failed: {}", std::strerror(errno)));
  boost::system::error_code assigned;
  impl->poller_wait.assign(impl->poller, assigned);
  if (assigned) {
    ::close(impl->poller);
    return make_error(fmt::format("watching the socket set failed: {}", assigned.message()));
  }
#endif
  impl->connect_timeout = connect_timeout;
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
  return std::shared_ptr<UpstreamClient>(new UpstreamClient(std::move(impl)));
}

UpstreamClient::~UpstreamClient() = default;

std::size_t UpstreamClient::active_transfers() const { return impl_->active.load(); }

std::unique_ptr<UpstreamTransfer> UpstreamClient::start(UpstreamRequest request, asio::any_io_executor ex) {
  std::unique_ptr<UpstreamTransfer> t(new UpstreamTransfer(shared_from_this(), std::move(ex)));
  auto& st = *t->state_;
  st.easy = curl_easy_init();
  st.body = std::move(request.body);
  for (const auto& [name, value] : request.headers)
    st.headers = curl_slist_append(st.headers, fmt::format("{}: {}", name, value).c_str());
  st.headers = curl_slist_append(st.headers, "Expect:");
  CURL* e = st.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, st.body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st.body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, st.headers);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, st.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, impl_.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, impl_.get());
  impl_->on_strand([st = t->state_](Impl& impl) { impl.add(st); });
  return t;
}

UpstreamTransfer::UpstreamTransfer(std::shared_ptr<UpstreamClient> client, asio::any_io_executor ex)
    : client_(std::move(client)), state_(std::make_shared<State>(ex)), bell_(std::make_unique<Bell>(std::move(ex))) {}

UpstreamTransfer::~UpstreamTransfer() {
  cancel();
  // The client's strand may still hold the state (and frees the easy handle with it); nobody is
  // left to ring for.
  std::lock_guard lock(state_->mu);
  state_->reader_gone = true;
}

void UpstreamTransfer::cancel() {
  bool ring_it = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    if (!state_->finished) {
      state_->finished = true;
      UpstreamEvent e;
      e.kind = UpstreamEvent::Kind::Error;
      e.bytes = "cancelled";
      state_->push_locked(std::move(e));
      ring_it = state_->take_ring_locked();
    }
  }
  if (ring_it) state_->bell.ring();
  client_->impl_->on_strand([st = state_](UpstreamClient::Impl& impl) { impl.remove(st); });
}

// The watchdog rings no later than `deadline`. One still armed for an earlier time is left: it
// rings early, the wait finds nothing and arms it again.
void UpstreamTransfer::watch_until(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->watch_armed && state_->watch_deadline <= deadline) return;
    state_->watch_armed = true;
    state_->watch_deadline = deadline;
  }
  bell_->watchdog.expires_at(deadline);  // a wait still pending ends as aborted
  bell_->watchdog.async_wait([weak = std::weak_ptr<State>(state_)](boost::system::error_code ec) {
    if (ec) return;
    auto st = weak.lock();
    if (!st) return;
    bool ring_it;
    {
      std::lock_guard lock(st->mu);
      st->watch_armed = false;
      st->ring_due = true;
      ring_it = st->take_ring_locked();
    }
    if (ring_it) st->bell.ring();
  });
}

Awaitable<UpstreamEvent> UpstreamTransfer::next(std::optional<std::chrono::milliseconds> limit) {
  auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  while (true) {
    bool resume = false;
    std::optional<UpstreamEvent> got;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->events.empty()) {
        auto& front = state_->events.front();
        bool terminal = front.kind == UpstreamEvent::Kind::End || front.kind == UpstreamEvent::Kind::Error;
        if (terminal && state_->events.size() == 1) {
          got = front;  // repeated for later calls
        } else {
          got = std::move(front);
          state_->events.pop_front();
          if (got->kind == UpstreamEvent::Kind::Data) state_->queued_bytes -= got->bytes.size();
        }
        if (state_->paused && state_->queued_bytes < kBufferedBytes / 2) {
          state_->paused = false;
          resume = true;
        }
      }
    }
    if (resume) client_->impl_->on_strand([st = state_](UpstreamClient::Impl& impl) { impl.resume(st); });
    if (got) co_return std::move(*got);
    // A ring that came while this reader was busy: its events were taken above.
    if (state_->bell.take_ring()) continue;

    if (!limit) {
      auto op = state_->bell.async_wait(asio::use_awaitable);
      co_await std::move(op);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      UpstreamEvent e;
      e.kind = UpstreamEvent::Kind::Timeout;
      co_return e;
    }
    watch_until(deadline);
    auto op = state_->bell.async_wait(asio::use_awaitable);
    co_await std::move(op);
  }
}

Awaitable<Result<std::string>> read_whole_body(UpstreamTransfer& transfer, std::size_t cap) {
  std::string body;
  while (true) {
    UpstreamEvent e = co_await transfer.next();
    switch (e.kind) {
      case UpstreamEvent::Kind::Data:
        if (body.size() + e.bytes.size() > cap) {
          transfer.cancel();
          co_return make_error(fmt::format("Upstream body exceeds {} bytes", cap));
        }
        body += e.bytes;
        break;
      case UpstreamEvent::Kind::End: co_return body;
      case UpstreamEvent::Kind::Error: co_return make_error(e.bytes);
      default: break;
    }
  }
}

}  // namespace vantreel::services::codex_proxy::server
