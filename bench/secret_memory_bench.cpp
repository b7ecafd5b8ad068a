// Resident memory of the test host around large secret calls: idle, then after 32 encrypt_secret
// and 32 decrypt_secret calls of 1 MiB each over its WebSocket. The figure is the ratio of the
// two; over 1.5 the program ends with status 1.
//
// Usage: secret_memory_bench [calls]
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::size_t resident_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

struct Host {
  std::optional<vantreel::platform::Child> child;
  std::string port, token;
};

bool start_host(Host& host) {
  vantreel::platform::SpawnOptions o;
  o.program = VANTREEL_TEST_HOST_EXE;
  o.stderr_mode = vantreel::platform::Stdio::Null;
  auto child = vantreel::platform::Child::spawn(o);
  if (!child) return false;
  host.child.emplace(std::move(*child));
  std::regex address(R"(^http://127\.0\.0\.1:(\d+)/index\.html\?token=([0-9a-f]+)$)");
  for (int lines = 0; lines < 200; ++lines) {
    std::string line;
    char c;
    while (line.size() < 4096 && ::read(host.child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    std::smatch m;
    if (std::regex_search(line, m, address)) {
      host.port = m[1].str();
      host.token = m[2].str();
      return true;
    }
  }
  return false;
}

class Client {
 public:
  explicit Client(const Host& host) {
    asio::connect(ws_.next_layer(), resolver_.resolve("127.0.0.1", host.port));
    ws_.set_option(websocket::stream_base::decorator(
        [port = host.port](websocket::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1:" + port); }));
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1:" + host.port, "/ipc?token=" + host.token + "&label=main");
  }
  nlohmann::json call(int id, const std::string& cmd, const nlohmann::json& args) {
    ws_.text(true);
    ws_.write(asio::buffer(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    for (;;) {
      beast::flat_buffer buf;
      ws_.read(buf);
      auto msg = nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (msg.contains("id")) return msg;
    }
  }

 private:
  asio::io_context io_;
  tcp::resolver resolver_{io_};
  websocket::stream<tcp::socket> ws_{io_};
};

// The lowest reading over a short while: what the process holds once its own trim has run.
std::size_t settled_kib(int pid) {
  std::size_t low = resident_kib(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    low = std::min(low, resident_kib(pid));
  }
  return low;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 32;
  vantreel::testing::TempHome home;
  Host host;
  if (!start_host(host)) {
    std::fprintf(stderr, "the test host did not start\n");
    return 2;
  }
  int status = 0;
  {
    Client client(host);
    client.call(0, "get_settings", nlohmann::json::object());
    std::size_t idle = settled_kib(host.child->pid());

    const std::string secret(1024 * 1024, 's');
    std::string sealed;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      auto r = client.call(1 + i, "encrypt_secret", {{"plaintext", secret}});
      if (r["ok"] != true) {
        std::fprintf(stderr, "encrypt_secret failed: %s\n", r["value"].dump().c_str());
        return 2;
      }
      sealed = r["value"];
    }
    for (int i = 0; i < calls; ++i) {
      auto r = client.call(1000 + i, "decrypt_secret", {{"encrypted", sealed}});
      if (r["ok"] != true || r["value"] != secret) {
        std::fprintf(stderr, "decrypt_secret did not give the secret back\n");
        return 2;
      }
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::size_t after = settled_kib(host.child->pid());
    double ratio = idle ? static_cast<double>(after) / static_cast<double>(idle) : 0;
    std::printf("[ figure ] secret calls: idle %zu KiB, after %d+%d calls of 1 MiB %zu KiB, ratio %.2f (%lld ms)\n", idle,
                calls, calls, after, ratio, static_cast<long long>(took.count()));
    if (ratio > 1.5) status = 1;
  }
  host.child->kill_tree(std::chrono::seconds(5));
  return status;
}
