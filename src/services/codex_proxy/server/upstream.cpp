#include "services/codex_proxy/server/upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vantreel::services::codex_proxy::server {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The reader's doorbell: rung (without blocking) by the curl thread whenever an event is queued.
struct UpstreamTransfer::Bell {
  explicit Bell(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

// Shared by the reader and the curl thread; every member below `mu` is guarded by it.
struct UpstreamTransfer::State {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Written by curl callbacks only (curl thread).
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
  Bell* bell = nullptr;    // null once the reader is gone

  // The curl thread queues without ringing (`ring_now` false) and rings once per round of
  // curl_multi_perform, so the bytes of one socket read reach the reader in one wake-up.
  bool ring_due = false;
  void push_locked(UpstreamEvent e, bool ring_now = false) {
    if (e.kind == UpstreamEvent::Kind::Data) queued_bytes += e.bytes.size();
    events.push_back(std::move(e));
    ring_due = true;
    if (ring_now) ring_locked();
  }
  void ring_locked() {
    if (ring_due && bell) bell->channel.try_send(boost::system::error_code{});
    ring_due = false;
  }
};

namespace {

enum class CommandKind { Add, Remove, Resume };
struct Command {
  CommandKind kind;
  std::shared_ptr<UpstreamTransfer::State> state;
};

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

struct UpstreamClient::Impl {
  CURLM* multi = nullptr;
  std::chrono::milliseconds connect_timeout{30000};
  std::thread thread;
  std::mutex mu;
  std::deque<Command> commands;
  bool stopping = false;
  std::unordered_map<CURL*, std::shared_ptr<UpstreamTransfer::State>> running;
  std::vector<std::shared_ptr<UpstreamTransfer::State>> finished_round;  // still to ring
  std::atomic<std::size_t> active{0};

  void post(Command c) {
    {
      std::lock_guard lock(mu);
      commands.push_back(std::move(c));
    }
    curl_multi_wakeup(multi);
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<UpstreamTransfer::State*>(user);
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

  static void deliver_head(UpstreamTransfer::State& st, long code) {
    std::lock_guard lock(st.mu);
    if (st.head_sent || st.cancelled) return;
    st.head_sent = true;
    UpstreamEvent e;
    e.kind = UpstreamEvent::Kind::Head;
    e.status = static_cast<int>(code);
    e.content_type = st.content_type;
    e.retry_headers = st.retry_headers;
    st.push_locked(std::move(e));
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<UpstreamTransfer::State*>(user);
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
    UpstreamEvent e;
    e.kind = UpstreamEvent::Kind::Data;
    e.bytes.assign(data, len);
    st->push_locked(std::move(e));
    return len;
  }

  void add(const std::shared_ptr<UpstreamTransfer::State>& st) {
    {
      std::lock_guard lock(st->mu);
      if (st->cancelled) return;
    }
    CURL* e = st->easy;
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      finish(*st, CURLE_FAILED_INIT);
      finished_round.push_back(st);
      return;
    }
    running.emplace(e, st);
    active.fetch_add(1);
  }

  void remove(const std::shared_ptr<UpstreamTransfer::State>& st) {
    auto it = running.find(st->easy);
    if (it == running.end()) return;
    curl_multi_remove_handle(multi, st->easy);
    running.erase(it);
    active.fetch_sub(1);
  }

  void resume(const std::shared_ptr<UpstreamTransfer::State>& st) {
    if (!running.contains(st->easy)) return;
    curl_easy_pause(st->easy, CURLPAUSE_CONT);
  }

  static void finish(UpstreamTransfer::State& st, CURLcode code) {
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
  }

  void run() {
    while (true) {
      std::deque<Command> batch;
      {
        std::lock_guard lock(mu);
        if (stopping) break;
        batch.swap(commands);
      }
      for (auto& c : batch) {
        switch (c.kind) {
          case CommandKind::Add: add(c.state); break;
          case CommandKind::Remove: remove(c.state); break;
          case CommandKind::Resume: resume(c.state); break;
        }
      }
      int still = 0;
      curl_multi_perform(multi, &still);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = running.find(m->easy_handle);
        if (it == running.end()) continue;
        auto st = it->second;
        finish(*st, m->data.result);
        remove(st);
        finished_round.push_back(std::move(st));
      }
      for (auto& [easy, st] : running) {
        std::lock_guard lock(st->mu);
        st->ring_locked();
      }
      for (auto& st : finished_round) {
        std::lock_guard lock(st->mu);
        st->ring_locked();
      }
      finished_round.clear();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, st] : running) curl_multi_remove_handle(multi, easy);
    running.clear();
  }
};

UpstreamClient::UpstreamClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<UpstreamClient>> UpstreamClient::create(std::chrono::milliseconds connect_timeout) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return make_error(curl_easy_strerror(global));
  auto impl = std::make_unique<Impl>();
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return make_error("curl_multi_init failed");
  impl->connect_timeout = connect_timeout;
  std::shared_ptr<UpstreamClient> client(new UpstreamClient(std::move(impl)));
  Impl* raw = client->impl_.get();
  raw->thread = std::thread([raw] { raw->run(); });
  return client;
}

UpstreamClient::~UpstreamClient() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.joinable()) impl_->thread.join();
  curl_multi_cleanup(impl_->multi);
}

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
  impl_->post({CommandKind::Add, t->state_});
  return t;
}

UpstreamTransfer::UpstreamTransfer(std::shared_ptr<UpstreamClient> client, asio::any_io_executor ex)
    : client_(std::move(client)), state_(std::make_shared<State>()), bell_(std::make_unique<Bell>(std::move(ex))) {
  state_->bell = bell_.get();
}

UpstreamTransfer::~UpstreamTransfer() {
  cancel();
  // The curl thread may still hold the state (and frees the easy handle with it); it must not
  // ring a doorbell that is about to go.
  std::lock_guard lock(state_->mu);
  state_->bell = nullptr;
}

void UpstreamTransfer::cancel() {
  bool was_running;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    was_running = !state_->finished;
    if (was_running) {
      state_->finished = true;
      UpstreamEvent e;
      e.kind = UpstreamEvent::Kind::Error;
      e.bytes = "cancelled";
      state_->push_locked(std::move(e), /*ring_now=*/true);
    }
  }
  client_->impl_->post({CommandKind::Remove, state_});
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
    if (resume) client_->impl_->post({CommandKind::Resume, state_});
    if (got) co_return std::move(*got);

    if (!limit) {
      auto op = bell_->channel.async_receive(asio::use_awaitable);
      co_await std::move(op);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      UpstreamEvent e;
      e.kind = UpstreamEvent::Kind::Timeout;
      co_return e;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(deadline);
    auto op = (bell_->channel.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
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
