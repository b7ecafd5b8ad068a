#include "app/test_host.hpp"

#include "app/application.hpp"
#include "app/bridge.hpp"
#include "app/bridge_request.hpp"
#include "app/context.hpp"
#include "app/embedded_assets.hpp"
#include "app/setup.hpp"
#include "services/codex_proxy/server/proxy_server.hpp"
#include "services/local_llm/store_services.hpp"
#include "services/model_directory.hpp"
#include "services/update/update_service.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/script_api.hpp"
#include "utils/fs.hpp"
#include "utils/hex.hpp"
#include "utils/log.hpp"
#include "utils/loopback_listen.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/machine.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>

namespace vantreel::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The script API goes first into the head of every page, before the page's own scripts; a
// window's initialisation script follows it.
std::vector<std::uint8_t> with_script_api(std::vector<std::uint8_t> html, const std::optional<std::string>& init) {
  std::string_view text(reinterpret_cast<const char*>(html.data()), html.size());
  std::size_t at = 0;
  if (auto head = text.find("<head"); head != std::string_view::npos) {
    if (auto close = text.find('>', head); close != std::string_view::npos) at = close + 1;
  }
  std::string tag = "<script>" + std::string(shell::kScriptApi) + "</script>";
  if (init) {
    // "</" inside the script's strings would end the element: "<\/" reads the same in them.
    std::string script = *init;
    for (auto pos = script.find("</"); pos != std::string::npos; pos = script.find("</", pos + 3)) script.insert(pos + 1, "\\");
    tag += "<script>" + script + "</script>";
  }
  html.insert(html.begin() + static_cast<std::ptrdiff_t>(at), tag.begin(), tag.end());
  return html;
}

// The page names us by the loopback address or "localhost" with our port; any other Host is a
// page that reached us through a name of its own.
bool host_allowed(std::string_view host, std::uint16_t port) {
  std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || beast::iequals(name, "localhost");
}

// A read call larger than this gives its memory back to the system afterwards.
constexpr std::size_t kTrimAfterBytes = 1024 * 1024;

// The headless shell, which also prints every link or path handed to the system ("[TestHost]
// opened ..."), so that a browser test sees what the page opened.
class TestHostShell : public shell::HeadlessShell {
 public:
  Result<void> open_with_system(std::string_view path_or_url) override {
    auto done = HeadlessShell::open_with_system(path_or_url);
    std::printf("[TestHost] opened %.*s\n", static_cast<int>(path_or_url.size()), path_or_url.data());
    std::fflush(stdout);
    return done;
  }
};

// The file named by "--update-sources": where the self-update looks for releases in a test. Its
// members, all optional texts: releaseHost, releaseRepository, mirrorHost, publicKeyFile (PEM),
// caFile, tempRoot. Missing members keep the production values.
Result<services::update::UpdateSources> read_update_sources(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return make_error(fmt::format("{}: {}", platform::path_text(file), text.error()));
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return make_error(fmt::format("{}: not a JSON object", platform::path_text(file)));
  services::update::UpdateSources sources;
  auto take = [&](const char* key, auto& into) -> Result<void> {
    auto it = j.find(key);
    if (it == j.end()) return {};
    if (!it->is_string()) return make_error(fmt::format("{}: {} is not a text", platform::path_text(file), key));
    into = it->template get<std::string>();
    return {};
  };
  std::string key_file, ca_file, temp_root;
  for (auto r : {take("releaseHost", sources.release_host), take("releaseRepository", sources.release_repository),
                 take("mirrorHost", sources.mirror_host), take("publicKeyFile", key_file), take("caFile", ca_file),
                 take("tempRoot", temp_root)})
    if (!r) return make_error(r.error());
  if (!key_file.empty()) {
    auto pem = read_file(key_file);
    if (!pem) return make_error(fmt::format("{}: {}", key_file, pem.error()));
    sources.public_key_pem = std::move(*pem);
  }
  sources.ca_file = ca_file;
  sources.temp_root = temp_root;
  return sources;
}

// "--dialog-answers FILE": each native file dialog answers with the paths on the file's lines as
// they are when it opens (no file or no lines: the dialog was cancelled), so that a browser test
// picks files.
void answer_dialogs_from_file(shell::HeadlessShell& sh, std::filesystem::path file) {
  sh.set_dialog_answerer([file = std::move(file)](const shell::FileDialogOptions&) {
    std::vector<std::filesystem::path> out;
    auto text = read_file(file);
    if (!text) return out;
    std::size_t at = 0;
    while (at < text->size()) {
      std::size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      if (end > at) out.emplace_back(text->substr(at, end - at));
      at = end + 1;
    }
    return out;
  });
}

struct TestHostOptions {
  std::optional<std::filesystem::path> update_sources;
  std::optional<std::filesystem::path> dialog_answers;
  // Every origin of the model store (catalogue, model sources, GitHub, its API, PyPI and the
  // download proxies) at this loopback base, each under a path of its own ("/maker", "/hf", ...).
  std::optional<std::string> store_origin;
  // The maker's model directory ("/api/model-directory/index.json") at this loopback base.
  std::optional<std::string> directory_origin;
};

bool is_loopback_origin(std::string_view origin) {
  return origin.rfind("http://127.", 0) == 0 || origin.rfind("https://127.", 0) == 0;
}

Result<TestHostOptions> parse_options(int argc, char** argv) {
  TestHostOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--update-sources" && i + 1 < argc) {
      options.update_sources = argv[++i];
    } else if (arg == "--dialog-answers" && i + 1 < argc) {
      options.dialog_answers = argv[++i];
    } else if (arg == "--store-origin" && i + 1 < argc) {
      std::string origin = argv[++i];
      if (!is_loopback_origin(origin))
        return make_error(fmt::format("the store origin must be a loopback address: {}", origin));
      options.store_origin = std::move(origin);
    } else if (arg == "--directory-origin" && i + 1 < argc) {
      std::string origin = argv[++i];
      if (!is_loopback_origin(origin))
        return make_error(fmt::format("the directory origin must be a loopback address: {}", origin));
      options.directory_origin = std::move(origin);
    } else {
      return make_error(fmt::format("unknown option {}", arg));
    }
  }
  return options;
}

}  // namespace

std::string random_token() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes");
  return hex::lower({reinterpret_cast<const char*>(raw), sizeof raw});
}

bool token_equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct TestHostServer::Impl {
  Application& app;
  const EmbeddedAssetTable& assets;
  std::string token;
  TestHostServer::InitScriptOf init_script_of;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  Impl(Application& a, const EmbeddedAssetTable& t, std::string tok, TestHostServer::InitScriptOf init)
      : app(a), assets(t), token(std::move(tok)), init_script_of(std::move(init)) {}

  // The init script for a page request naming a window with the right token.
  std::optional<std::string> init_script_for(beast::string_view target) const {
    auto url = boost::urls::parse_origin_form(target);
    if (!url || !init_script_of) return std::nullopt;
    std::string given, label;
    for (auto p : url->params()) {
      if (p.key == "token") given = p.value;
      if (p.key == "label") label = p.value;
    }
    if (label.empty() || !token_equal(given, token)) return std::nullopt;
    return init_script_of(label);
  }

  struct WsSession : std::enable_shared_from_this<WsSession> {
    websocket::stream<beast::tcp_stream> ws;
    asio::strand<asio::io_context::executor_type> strand;
    std::deque<std::string> queue;
    bool writing = false;
    WsSession(beast::tcp_stream s, asio::io_context& io) : ws(std::move(s)), strand(asio::make_strand(io)) {}

    void send(std::string msg) {
      asio::post(strand, [self = shared_from_this(), msg = std::move(msg)]() mutable {
        self->queue.push_back(std::move(msg));
        self->pump();
      });
    }
    void pump() {
      if (writing || queue.empty()) return;
      writing = true;
      ws.text(true);
      ws.async_write(asio::buffer(queue.front()),
                     asio::bind_executor(strand, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing = false;
                       self->queue.pop_front();
                       if (!ec) self->pump();
                     }));
    }
  };

  asio::awaitable<void> serve_ws(beast::tcp_stream stream, http::request<http::string_body> req, std::string label) {
    auto session = std::make_shared<WsSession>(std::move(stream), io);
    beast::get_lowest_layer(session->ws).expires_never();
    // Frames are read piecewise below, so that one over the limit is answered, not cut off.
    session->ws.read_message_max(0);
    co_await session->ws.async_accept(req, asio::use_awaitable);
    std::weak_ptr<WsSession> weak = session;
    auto listener = app.events().subscribe([weak](std::string_view event, const std::string& payload) {
      if (auto s = weak.lock()) s->send(event_message(event, payload));
    });
    try {
      auto answer = [weak](std::string id, bool ok, std::string json) {
        if (auto s = weak.lock()) s->send(answer_message(id, ok, json));
      };
      for (;;) {
        std::string text;
        bool oversized = false;
        do {
          beast::flat_buffer buf;
          co_await session->ws.async_read_some(buf, 64 * 1024, asio::use_awaitable);
          if (oversized) continue;
          text += beast::buffers_to_string(buf.data());
          if (text.size() > kMaxRequestBytes) {
            oversized = true;
            text.resize(4096);  // the id is near the start
            text.shrink_to_fit();
          }
        } while (!session->ws.is_message_done());
        std::size_t cost = text.size();
        if (oversized) answer_oversized_request(text, answer);
        else handle_bridge_request(app, shell::BridgeCall{label, true, std::move(text)}, answer);
        // What a large call took is given back once it is done: its frame here, its parsed
        // arguments after the event loop has run it (tasks run in order).
        if (oversized || cost > kTrimAfterBytes) {
          platform::release_free_memory();
          app.shell().post([] { platform::release_free_memory(); });
        }
      }
    } catch (const std::exception&) {
    }
    app.events().unsubscribe(listener);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buf;
    try {
      for (;;) {
        http::request<http::string_body> req;
        stream.expires_after(std::chrono::seconds(60));
        co_await http::async_read(stream, buf, req, asio::use_awaitable);
        auto url = boost::urls::parse_origin_form(req.target());
        std::string path = url ? std::string(url->encoded_path()) : std::string(req.target());
        if (websocket::is_upgrade(req)) {
          std::string given, label = "main";
          if (url)
            for (auto p : url->params()) {
              if (p.key == "token") given = p.value;
              if (p.key == "label") label = p.value;
            }
          std::string origin(req[http::field::origin]);
          std::string own = "http://127.0.0.1:" + std::to_string(port);
          if (path != "/ipc" || !token_equal(given, token) || origin != own ||
              !host_allowed(req[http::field::host], port)) {
            http::response<http::string_body> res{http::status::forbidden, req.version()};
            res.set(http::field::content_type, "text/plain");
            res.body() = "forbidden";
            res.prepare_payload();
            co_await http::async_write(stream, res, asio::use_awaitable);
            co_return;
          }
          co_await serve_ws(std::move(stream), std::move(req), label);
          co_return;
        }
        http::response<http::vector_body<std::uint8_t>> res{http::status::ok, req.version()};
        res.keep_alive(req.keep_alive());
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
          res.result(http::status::method_not_allowed);
        } else if (auto served = assets.resolve(path)) {
          res.set(http::field::content_type, served->content_type);
          res.set(http::field::cache_control, "no-store");
          if (served->content_type.rfind("text/html", 0) == 0)
            served->bytes = with_script_api(std::move(served->bytes), init_script_for(req.target()));
          if (req.method() == http::verb::get) res.body() = std::move(served->bytes);
        } else {
          res.result(http::status::not_found);
        }
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::use_awaitable);
        if (!res.keep_alive()) co_return;
      }
    } catch (const std::exception&) {
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      // Replies go out at once: without this, one over a segment waits for the peer's delayed ack.
      boost::system::error_code ec;
      s.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve(std::move(s)), asio::detached);
    }
  }
};

TestHostServer::TestHostServer(Application& app, const EmbeddedAssetTable& assets, std::string token,
                               InitScriptOf init_script_of)
    : impl_(std::make_unique<Impl>(app, assets, std::move(token), std::move(init_script_of))) {}
TestHostServer::~TestHostServer() { stop(); }

const std::string& TestHostServer::token() const { return impl_->token; }

std::uint16_t TestHostServer::start() {
  boost::system::error_code ec;
  listen_loopback(impl_->acceptor, 0, ec);
  if (ec) throw boost::system::system_error(ec, "test host listen");
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
  return impl_->port;
}

void TestHostServer::stop() {
  if (!impl_) return;
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int run_test_host(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "vantreel_test_host: %s\nusage: vantreel_test_host [--update-sources FILE] [--dialog-answers FILE] "
                 "[--store-origin http://127.0.0.1:PORT]\n",
                 options.error().c_str());
    return 2;
  }
  std::optional<services::update::UpdateSources> update_sources;
  if (options->update_sources) {
    auto read = read_update_sources(*options->update_sources);
    if (!read) {
      std::fprintf(stderr, "vantreel_test_host: %s\n", read.error().c_str());
      return 2;
    }
    update_sources = std::move(*read);
  }
  ApplicationContext ctx = build_generated_context();
  store_tray_icon_bytes(std::span(generated::kTrayIconPng, generated::kTrayIconPngSize));
  TestHostShell sh;
  if (options->dialog_answers) answer_dialogs_from_file(sh, *options->dialog_answers);
  Runtime rt;
  Application app(sh, rt, ctx);
  app.install_handlers();
  if (update_sources) {
    app.states().manage(std::make_shared<std::shared_ptr<services::update::UpdateService>>(
        std::make_shared<services::update::UpdateService>(std::move(*update_sources))));
  }
  if (options->store_origin) {
    app.states().manage(std::make_shared<std::shared_ptr<services::local_llm::StoreServices>>(
        std::make_shared<services::local_llm::StoreServices>(
            services::local_llm::StoreOrigins::all_at(*options->store_origin))));
  }
  if (options->directory_origin) {
    services::ModelDirectoryOptions directory;
    directory.host = *options->directory_origin;
    app.states().manage(std::make_shared<services::ModelDirectoryOptions>(std::move(directory)));
  }
  if (auto r = app.create_windows(); !r) {
    std::fprintf(stderr, "building the application failed: %s\n", r.error().c_str());
    return 1;
  }
  // The test host is a harness: its proxy takes an ephemeral port, never the user's 53682.
  SetupServices services;
  services.start_codex_proxy = [](Runtime&) {
    services::codex_proxy::server::ProxyOptions options;
    options.port = 0;
    services::codex_proxy::server::start_codex_proxy_on_own_loop(1, options);
  };
  if (auto r = app_setup(app, services); !r) {
    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
    return 1;
  }
  auto init_script_of = [&sh](std::string_view label) -> std::optional<std::string> {
    auto w = sh.window(label);
    if (!w || w->config.init_script.empty()) return std::nullopt;
    return w->config.init_script;
  };
  TestHostServer server(app, *ctx.assets, random_token(), init_script_of);
  std::uint16_t port = server.start();
  std::printf("http://127.0.0.1:%u/index.html?token=%s\n", port, server.token().c_str());
  std::fflush(stdout);

  asio::io_context signals_io;
  asio::signal_set signals(signals_io, SIGTERM, SIGINT);
  signals.async_wait([&](const beast::error_code& ec, int) {
    if (!ec) sh.exit(0);
  });
  std::thread signal_thread([&] { signals_io.run(); });
  int code = sh.run();
  signals_io.stop();
  signal_thread.join();
  server.stop();
  // The run time's tasks end before the application they answer through; work still inside a
  // blocking call (a slow file or transfer) is abandoned with the process, never waited for.
  rt.stop();
  rt.join_io();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vantreel::app
