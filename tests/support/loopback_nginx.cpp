#include "support/loopback_nginx.hpp"

#include "support/closed_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace vantreel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string config(const fs::path& prefix, const fs::path& root, std::uint16_t port, std::string_view lines) {
  auto p = [&](const char* name) { return (prefix / name).string(); };
  return fmt::format(R"(daemon off;
master_process off;
worker_processes 1;
pid {pid};
error_log {error};
events {{ worker_connections 64; }}
http {{
  log_format lines '$uri $sent_http_content_encoding';
  access_log {access} lines;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  types {{ text/html html; text/plain txt; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port};
    root {root};
{lines}
  }}
}}
)",
                     fmt::arg("pid", p("nginx.pid")), fmt::arg("error", p("error.log")),
                     fmt::arg("access", p("access.log")), fmt::arg("tmp", p("tmp")), fmt::arg("port", port),
                     fmt::arg("root", root.string()), fmt::arg("lines", lines));
}

}  // namespace

LoopbackNginx::LoopbackNginx(const fs::path& root, std::string_view server_lines) {
  std::random_device rd;
  prefix_ = fs::temp_directory_path() / fmt::format("vantreel-nginx-{}-{:08x}", ::getpid(), rd());
  fs::create_directories(prefix_ / "tmp");
  std::string last_error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = closed_loopback_port();  // nginx cannot listen on port 0 and tell which it got
    std::ofstream(prefix_ / "nginx.conf") << config(prefix_, fs::absolute(root), port_, server_lines);
    platform::SpawnOptions o;
    o.program = "nginx";
    o.args = {"-p", prefix_.string(), "-e", (prefix_ / "error.log").string(), "-c", (prefix_ / "nginx.conf").string()};
    o.stdout_mode = platform::Stdio::Null;
    o.stderr_mode = platform::Stdio::Null;
    auto child = platform::Child::spawn(o);
    if (!child) throw std::runtime_error("nginx cannot be started: " + child.error());
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      if (child->try_wait()) break;  // it gave up (the port was taken meanwhile, or a bad config)
      if (loopback_port_accepts(port_)) {
        child_.emplace(std::move(*child));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(prefix_ / "error.log");
    std::stringstream ss;
    ss << in.rdbuf();
    last_error = ss.str();
  }
  fs::remove_all(prefix_);
  throw std::runtime_error("nginx did not start: " + last_error);
}

LoopbackNginx::~LoopbackNginx() {
  if (child_) child_->kill_tree(std::chrono::milliseconds(500));
  std::error_code ec;
  fs::remove_all(prefix_, ec);
}

std::string LoopbackNginx::url(std::string_view target) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, target);
}

std::string LoopbackNginx::access_log() const {
  std::ifstream in(prefix_ / "access.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vantreel::testing
