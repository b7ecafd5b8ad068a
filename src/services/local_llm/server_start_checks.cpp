#include "services/local_llm/server_start_checks.hpp"

#include "utils/loopback_listen.hpp"
#include "utils/platform/file_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace vantreel::services::local_llm {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReasonLineChars = 300;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return out;
}

bool speaks_of_failure(std::string_view line) {
  auto l = lower(line);
  return l.find("error") != std::string::npos || l.find("fail") != std::string::npos;
}

// llama-server starts its lines with the time since its start and a level: "0.00.015.012 E ".
std::string_view without_log_prefix(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || line[i] == '.')) ++i;
  if (i == 0 || i + 2 >= line.size() || line[i] != ' ' || line[i + 2] != ' ') return line;
  if (line[i + 1] < 'A' || line[i + 1] > 'Z') return line;
  return line.substr(i + 3);
}

std::string trimmed(std::string_view line) {
  line = without_log_prefix(line);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.size() > kReasonLineChars) {
    std::size_t cut = kReasonLineChars;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return std::string(line.substr(0, cut)) + "…";
  }
  return std::string(line);
}

Awaitable<bool> ask_health(tcp::socket& s, std::uint16_t port) {
  auto conn = s.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), kTuple);
  if (auto [ec] = co_await std::move(conn); ec) co_return false;
  std::string request = fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  auto wr = asio::async_write(s, asio::buffer(request), kTuple);
  if (auto [ec, n] = co_await std::move(wr); ec) co_return false;
  asio::streambuf answer(4096);
  auto rd = asio::async_read_until(s, answer, "\r\n", kTuple);
  if (auto [ec, n] = co_await std::move(rd); ec) co_return false;
  std::string_view line(static_cast<const char*>(answer.data().data()), answer.size());
  co_return line.starts_with("HTTP/1.1 200 ") || line.starts_with("HTTP/1.0 200 ");
}

}  // namespace

Result<void> check_gguf_file(std::string_view model_path) {
  fs::path path = platform::path_from_text(model_path);
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (model_path.empty() || !fs::exists(status)) return make_error(fmt::format("Model file not found: {}", model_path));
  if (!fs::is_regular_file(status)) return make_error(fmt::format("Not a GGUF file: {}", model_path));
  auto head = platform::read_regular_file_head(path, kGgufMagic.size());
  if (!head) return make_error(fmt::format("Not a GGUF file: {} ({})", model_path, head.error()));
  if (head->bytes != kGgufMagic) return make_error(fmt::format("Not a GGUF file: {}", model_path));
  return {};
}

Result<void> check_port_free(std::uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  listen_loopback(acceptor, port, ec);
  if (ec) return make_error(fmt::format("port {} is in use by another process", port));
  return {};
}

Awaitable<bool> health_answered(std::uint16_t port, std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket s(ex);
  asio::steady_timer timer(ex, limit);
  try {
    auto both = (ask_health(s, port) || timer.async_wait(kTuple));
    auto r = co_await std::move(both);
    co_return r.index() == 0 && std::get<0>(r);
  } catch (const std::exception&) {
    co_return false;
  }
}

std::string start_failure_reason(const std::vector<std::string>& tail, std::string_view outcome) {
  std::vector<std::string> picked;
  for (const auto& line : tail)
    if (speaks_of_failure(line)) picked.push_back(trimmed(line));
  if (picked.size() > 2) picked.erase(picked.begin() + 1, picked.end() - 1);
  if (picked.empty())
    for (auto it = tail.rbegin(); it != tail.rend(); ++it)
      if (auto t = trimmed(*it); !t.empty()) {
        picked.push_back(t);
        break;
      }
  std::string out;
  for (const auto& p : picked) out += (out.empty() ? "" : "; ") + p;
  if (out.empty()) return fmt::format("it ended without a word ({})", outcome);
  return fmt::format("{} ({})", out, outcome);
}

}  // namespace vantreel::services::local_llm
