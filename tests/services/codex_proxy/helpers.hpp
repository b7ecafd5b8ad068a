#pragma once
// Shared helpers of the codex_proxy tests: event rendering with the random parts made stable,
// SSE body building and fixture lookup.
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/stream_handler.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantreel::services::codex_proxy::test {

// "type {compact data}" per event, the response id replaced by "R" and created_at by 0.
inline std::vector<std::string> render(const std::vector<ResponseEvent>& events, const std::string& response_id) {
  static const std::regex created(R"("created_at":\d+)");
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string text = std::string(e.type) + " " + compact(e.data);
    for (std::size_t at = text.find(response_id); at != std::string::npos; at = text.find(response_id, at)) {
      text.replace(at, response_id.size(), "R");
    }
    out.push_back(std::regex_replace(text, created, R"("created_at":0)"));
  }
  return out;
}

inline std::vector<std::string> types(const std::vector<ResponseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(e.type);
  return out;
}

// One "data:" line per chunk, then "data: [DONE]".
inline std::string sse_body(const std::vector<std::string>& chunks, bool done = true) {
  std::string body;
  for (const auto& c : chunks) body += "data: " + c + "\n\n";
  if (done) body += "data: [DONE]\n\n";
  return body;
}

// A chat chunk whose first choice carries `delta` (JSON text) and an optional finish reason.
inline std::string chunk(const std::string& delta, const std::string& finish = "") {
  std::string f = finish.empty() ? "null" : "\"" + finish + "\"";
  return R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" + delta +
         R"(,"finish_reason":)" + f + "}]}";
}

// A file under fixtures/, found by walking up from the test program to the source tree.
inline std::string read_fixture(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path relative = fs::path("tests/services/codex_proxy/fixtures") / name;
  std::vector<fs::path> starts;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) starts.push_back(exe.parent_path());
  starts.push_back(fs::current_path());
  starts.push_back(fs::path(__FILE__).parent_path());
  for (const auto& start : starts) {
    for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
      if (fs::exists(dir / relative)) {
        std::ifstream in(dir / relative, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
      }
      if (fs::path(__FILE__).parent_path() == start && fs::exists(dir / "fixtures" / name)) {
        std::ifstream in(dir / "fixtures" / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
      }
      if (dir == dir.parent_path()) break;
    }
  }
  return {};
}

}  // namespace vantreel::services::codex_proxy::test
