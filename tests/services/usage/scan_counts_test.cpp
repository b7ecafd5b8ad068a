// The whole career scan over a generated tree (many files and folders, files that span several
// reads, lines the scan passes over unparsed and lines it must not pass over) against counts
// kept while the tree was written: sessions, their order, messages, non-blank lines and bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "services/usage/heatmap.hpp"
#include "services/usage/session_listing.hpp"
#include "services/usage/store_fixture.hpp"
#include "services/usage/store_size.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::usage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One line shape: its text for a session, and what it adds to the plain count.
struct Shape {
  const char* what;
  std::string (*text)(const std::string& sid, int n);
  int messages;
  bool nonblank;
};

std::string filler(int n) { return std::string(static_cast<std::size_t>(100 + n % 5 * 300), 'a' + n % 26); }

const Shape kClaudeShapes[] = {
    {"user text", [](const std::string& sid, int n) {
       return json{{"type", "user"}, {"sessionId", sid}, {"cwd", "/w/" + sid}, {"message", {{"role", "user"}, {"content", "ask " + std::to_string(n)}}}}.dump();
     }, 1, true},
    {"assistant with items", [](const std::string& sid, int n) {
       return json{{"type", "assistant"}, {"sessionId", sid}, {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", filler(n)}}})}}}}.dump();
     }, 1, true},
    {"summary without role", [](const std::string&, int n) {
       return json{{"type", "summary"}, {"summary", filler(n)}, {"leafUuid", "x"}}.dump();
     }, 0, true},
    {"role spelt with an escape", [](const std::string&, int) {
       return std::string("{\"message\":{\"r\\u006fle\":\"assistant\",\"content\":\"x\"}}");
     }, 1, true},
    {"not JSON", [](const std::string&, int) { return std::string("{\"message\":{\"role\":\"user\" \"content\":\"x\"}}"); }, 0, true},
    {"blank", [](const std::string&, int) { return std::string(" \t"); }, 0, false},
    {"carriage return", [](const std::string& sid, int) {
       return json{{"sessionId", sid}, {"message", {{"role", "user"}, {"content", "crlf"}}}}.dump() + "\r";
     }, 1, true},
    {"long tool result", [](const std::string& sid, int n) {
       return json{{"sessionId", sid}, {"message", {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}, {"content", filler(n) + filler(n + 1) + filler(n + 2)}}})}}}}.dump();
     }, 1, true},
};

const Shape kCodexShapes[] = {
    {"user message", [](const std::string&, int n) {
       return json{{"type", "response_item"}, {"payload", {{"type", "message"}, {"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", "q" + std::to_string(n)}}})}}}}.dump();
     }, 1, true},
    {"tool output", [](const std::string&, int n) {
       return json{{"type", "response_item"}, {"payload", {{"type", "function_call_output"}, {"output", filler(n)}}}}.dump();
     }, 0, true},
    {"token count", [](const std::string&, int n) {
       return json{{"type", "event_msg"}, {"payload", {{"type", "token_count"}, {"info", {{"total", n}}}}}}.dump();
     }, 0, true},
    {"role spelt with an escape", [](const std::string&, int) {
       return std::string("{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"r\\u006fle\":\"assistant\"}}");
     }, 1, true},
    {"empty", [](const std::string&, int) { return std::string(); }, 0, false},
};

struct Written {
  std::map<std::string, int> messages;  // by file path text
  std::uint64_t nonblank = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> newest_first;  // path texts
};

template <std::size_t N>
void write_session(const fs::path& p, const std::string& sid, const Shape (&shapes)[N], int lines, std::int64_t mtime,
                   std::string head, Written& w) {
  std::string body = std::move(head);
  int messages = 0;
  for (int n = 0; n < lines; ++n) {
    const Shape& s = shapes[static_cast<std::size_t>(n * 7 + n / 3) % N];
    body += s.text(sid, n);
    body += '\n';
    messages += s.messages;
    w.nonblank += s.nonblank;
  }
  vantreel::testing::write_file_at(p, body, mtime);
  w.messages[p.string()] = messages;
  w.bytes += body.size();
}

TEST(ScanCounts, TheWholeScanMatchesThePlainCountOfAGeneratedTree) {
  VANTREEL_POSIX_ONLY("the node peers");
  vantreel::testing::TempHome home;
  const std::int64_t now = vantreel::testing::now_seconds();
  Written w;
  std::vector<std::pair<std::int64_t, std::string>> by_time;
  // 90 Claude Code sessions in 80 project folders (some hold two, one lies directly in projects),
  // the largest a few MiB; 40 Codex sessions below day folders. Distinct times, newest first known.
  for (int i = 0; i < 90; ++i) {
    fs::path dir = home.path() / ".claude/projects" / ("-p" + std::to_string(i % 80));
    fs::path p = i == 89 ? home.path() / ".claude/projects/top.jsonl" : dir / ("c" + std::to_string(i) + ".jsonl");
    int lines = i % 30 == 0 ? 3000 : 20 + i * 3;
    write_session(p, "sid-" + std::to_string(i), kClaudeShapes, lines, now - 100 * i - 1, "", w);
    by_time.emplace_back(now - 100 * i - 1, p.string());
  }
  for (int i = 0; i < 40; ++i) {
    fs::path p = home.path() / ".codex/sessions/2026" / ("0" + std::to_string(1 + i % 9)) / std::to_string(10 + i % 17) /
                 ("rollout-" + std::to_string(i) + ".jsonl");
    std::string meta = json{{"type", "session_meta"}, {"payload", {{"id", "cx-" + std::to_string(i)}, {"cwd", "/r"}}}}.dump() + "\n";
    w.nonblank += 1;
    write_session(p, "", kCodexShapes, 10 + i * 11, now - 50 * i - 7, meta, w);
  }
  std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [t, path] : by_time) w.newest_first.push_back(path);

  const StoreRoots roots{.home = home.path(), .local_app_data = home.path() / ".local/share", .hermes_home_env = std::nullopt};

  // Every page of 30 of both families: each file once, Claude Code in time order.
  std::vector<CareerSession> claude, codex;
  for (auto* out : {&claude, &codex}) {
    Family family = out == &claude ? Family::Claude : Family::Codex;
    for (std::uint64_t offset = 0;; offset += 30) {
      auto page = list_family_sessions(family, offset, 30, roots);
      out->insert(out->end(), page.begin(), page.end());
      if (page.size() < 30) break;
    }
  }
  ASSERT_EQ(claude.size(), 90u);
  ASSERT_EQ(codex.size(), 40u);
  std::vector<std::string> listed;
  for (const auto& s : claude) listed.push_back(*s.file_path);
  EXPECT_EQ(listed, w.newest_first);
  for (const auto* list : {&claude, &codex}) {
    for (const auto& s : *list) {
      SCOPED_TRACE(*s.file_path);
      ASSERT_TRUE(w.messages.contains(*s.file_path));
      int m = w.messages[*s.file_path];
      EXPECT_EQ(s.turn_count, static_cast<std::uint32_t>(m - m / 2));
    }
  }

  std::uint64_t heat = 0;
  auto points = compute_heatmap(roots, home.data_dir(), std::chrono::system_clock::now());
  for (const auto& p : points) heat += p.count;
  EXPECT_EQ(points.size(), 130u);
  EXPECT_EQ(heat, w.nonblank);
  EXPECT_EQ(sum_session_store_bytes(roots), w.bytes);
}

}  // namespace
}  // namespace vantreel::services::usage
