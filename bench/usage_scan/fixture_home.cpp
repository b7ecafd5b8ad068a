#include "usage_scan/fixture_home.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace vantreel::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBigFile = 40ull << 20;
constexpr std::int64_t kDay = 86'400;

std::string uuid(std::mt19937_64& rng) {
  std::uint64_t a = rng(), b = rng();
  return fmt::format("{:08x}-{:04x}-4{:03x}-a{:03x}-{:012x}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFF, (b >> 48) & 0xFFF,
                     b & 0xFFFFFFFFFFFFull);
}

std::string filler(std::mt19937_64& rng, std::size_t n) {
  static constexpr std::string_view kWords[] = {"the", "build", "fails", "because", "function", "returns", "value",
                                                "test", "module", "import", "config", "error", "line", "path"};
  std::string out;
  while (out.size() < n) {
    out += kWords[rng() % std::size(kWords)];
    out += rng() % 11 == 0 ? "\\n" : " ";
  }
  return out;
}

std::string iso(std::int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.000Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void set_mtime(const fs::path& p, std::int64_t t) {
  struct timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

// One Claude Code session: user prompts, assistant answers with usage, tool calls and results.
std::uint64_t write_claude_session(const fs::path& p, std::mt19937_64& rng, std::uint64_t bytes, std::int64_t t0,
                                   const std::string& cwd, std::uint64_t max_lines = UINT64_MAX) {
  const std::string sid = p.stem().string();
  std::ofstream out(p, std::ios::binary);
  std::uint64_t written = 0;
  std::string parent = "null";
  std::int64_t t = t0;
  int turn = 0;
  for (std::uint64_t lines_out = 0; written < bytes && lines_out < max_lines; lines_out += 4) {
    std::string u = uuid(rng), a = uuid(rng), tu = uuid(rng), tr = uuid(rng);
    std::string head = fmt::format(R"("isSidechain":false,"userType":"external","cwd":"{}","sessionId":"{}","version":"1.0.96","gitBranch":"main")", cwd, sid);
    std::string lines;
    lines += fmt::format(R"({{"parentUuid":{},{},"type":"user","message":{{"role":"user","content":"{}"}},"uuid":"{}","timestamp":"{}"}})",
                         parent, head, turn == 0 ? "Fix the failing build in the parser module" : filler(rng, 120), u, iso(t)) + "\n";
    std::string id = fmt::format("msg_{:016x}", rng()), req = fmt::format("req_{:016x}", rng());
    std::string usage = fmt::format(R"({{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"output_tokens":{},"service_tier":"standard"}})",
                                    rng() % 5000, rng() % 20000, rng() % 80000, rng() % 3000);
    lines += fmt::format(R"({{"parentUuid":"{}",{},"message":{{"id":"{}","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{{"type":"text","text":"{}"}},{{"type":"tool_use","id":"toolu_{:012x}","name":"Read","input":{{"file_path":"{}/src/main.cpp"}}}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{}}},"requestId":"{}","type":"assistant","uuid":"{}","timestamp":"{}"}})",
                         u, head, id, filler(rng, 300), rng() & 0xFFFFFFFFFFFF, cwd, usage, req, a, iso(t + 5)) + "\n";
    lines += fmt::format(R"({{"parentUuid":"{}",{},"type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_x","type":"tool_result","content":"{}"}}]}},"uuid":"{}","timestamp":"{}","toolUseResult":{{"type":"text","file":{{"filePath":"{}/src/main.cpp","numLines":120}}}}}})",
                         a, head, filler(rng, 1500 + rng() % 3000), tu, iso(t + 6), cwd) + "\n";
    std::string id2 = fmt::format("msg_{:016x}", rng());
    lines += fmt::format(R"({{"parentUuid":"{}",{},"message":{{"id":"{}","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{{"type":"text","text":"{}"}}],"stop_reason":"end_turn","stop_sequence":null,"usage":{}}},"requestId":"req_{:016x}","type":"assistant","uuid":"{}","timestamp":"{}"}})",
                         tu, head, id2, filler(rng, 600), usage, rng(), tr, iso(t + 20)) + "\n";
    out << lines;
    written += lines.size();
    parent = "\"" + tr + "\"";
    t += 60;
    ++turn;
  }
  return written;
}

// One Codex rollout: session meta, injected context, prompts, answers, tool calls, token counts.
std::uint64_t write_codex_session(const fs::path& p, std::mt19937_64& rng, std::uint64_t bytes, std::int64_t t0,
                                  const std::string& cwd, const std::string& id, std::uint64_t max_lines = UINT64_MAX) {
  std::ofstream out(p, std::ios::binary);
  std::string first = fmt::format(R"({{"timestamp":"{}","type":"session_meta","payload":{{"id":"{}","timestamp":"{}","cwd":"{}","originator":"codex_cli_rs","cli_version":"0.177.3","instructions":null}}}})",
                                  iso(t0), id, iso(t0), cwd) + "\n";
  first += fmt::format(R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"user","content":[{{"type":"input_text","text":"<environment_context>\n  <cwd>{}</cwd>\n  <approval_policy>on-request</approval_policy>\n</environment_context>"}}]}}}})",
                       iso(t0), cwd) + "\n";
  out << first;
  std::uint64_t written = first.size();
  std::int64_t t = t0;
  int turn = 0;
  for (std::uint64_t lines_out = 2; written < bytes && lines_out < max_lines; lines_out += 5) {
    std::string lines;
    lines += fmt::format(R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"user","content":[{{"type":"input_text","text":"{}"}}]}}}})",
                         iso(t), turn == 0 ? "Add a retry to the download step" : filler(rng, 150)) + "\n";
    lines += fmt::format(R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"function_call","name":"shell","arguments":"{{\"command\":[\"bash\",\"-lc\",\"rg retry\"]}}","call_id":"call_{:012x}"}}}})",
                         iso(t + 2), rng() & 0xFFFFFFFFFFFF) + "\n";
    lines += fmt::format(R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"function_call_output","call_id":"call_x","output":"{}"}}}})",
                         iso(t + 3), filler(rng, 1500 + rng() % 3000)) + "\n";
    lines += fmt::format(R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"assistant","content":[{{"type":"output_text","text":"{}"}}]}}}})",
                         iso(t + 9), filler(rng, 500)) + "\n";
    lines += fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":{{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{},"reasoning_output_tokens":0,"total_tokens":{}}}}}}}}})",
                         iso(t + 9), rng() % 50000, rng() % 40000, rng() % 4000, rng() % 90000) + "\n";
    out << lines;
    written += lines.size();
    t += 90;
    ++turn;
  }
  return written;
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(m);
  }
}

void make_databases(const fs::path& home, std::int64_t now, std::mt19937_64& rng) {
  fs::create_directories(home / ".local/share/opencode");
  sqlite3* db = nullptr;
  sqlite3_open((home / ".local/share/opencode/opencode.db").c_str(), &db);
  exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT NOT NULL, directory TEXT NOT NULL, "
           "time_updated INTEGER NOT NULL, time_archived INTEGER); CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT "
           "NOT NULL, data TEXT NOT NULL); CREATE INDEX message_session ON message(session_id); BEGIN;");
  for (int s = 0; s < 600; ++s) {
    std::int64_t t = (now - static_cast<std::int64_t>(rng() % (200 * kDay))) * 1000;
    exec(db, fmt::format("INSERT INTO session VALUES ('ses_{}', 'Session {}', '/home/u/p{}', {}, {})", s, s, s % 20, t,
                         s % 17 == 0 ? "1" : "NULL"));
    for (int m = 0; m < 30; ++m) {
      exec(db, fmt::format("INSERT INTO message VALUES ('msg_{}_{}', 'ses_{}', '{{\"role\":\"user\"}}')", s, m, s));
    }
  }
  exec(db, "COMMIT;");
  sqlite3_close(db);

  fs::create_directories(home / ".local/share/hermes");
  sqlite3_open((home / ".local/share/hermes/state.db").c_str(), &db);
  exec(db, "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT, cwd TEXT, started_at REAL, message_count INTEGER, "
           "archived INTEGER DEFAULT 0); CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, "
           "content TEXT, timestamp REAL); BEGIN;");
  for (int s = 0; s < 400; ++s) {
    double t = static_cast<double>(now - static_cast<std::int64_t>(rng() % (200 * kDay))) + 0.25;
    exec(db, fmt::format("INSERT INTO sessions VALUES ('h{}', {}, '/home/u/h{}', {}, {}, 0)", s, s % 3 ? "'Hermes task'" : "NULL",
                         s, t, 10 + s % 40));
    exec(db, fmt::format("INSERT INTO messages (session_id, role, content, timestamp) VALUES ('h{}', 'user', 'Deploy the site', {})", s, t));
  }
  exec(db, "COMMIT;");
  sqlite3_close(db);
}

}  // namespace

FixtureHomeStats make_fixture_home(const fs::path& root, std::uint64_t target_bytes) {
  const fs::path marker = root / ".fixture-v2-bytes";
  FixtureHomeStats stats;
  {
    std::ifstream in(marker);
    if (in >> stats.jsonl_bytes >> stats.claude_files >> stats.codex_files && stats.jsonl_bytes >= target_bytes * 9 / 10) {
      return stats;
    }
  }
  fs::remove_all(root);
  fs::create_directories(root);
  std::mt19937_64 rng(42);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Six tenths Claude Code, four tenths Codex; three Claude files and one Codex file of 40 MiB.
  const std::uint64_t claude_budget = target_bytes * 6 / 10, codex_budget = target_bytes - claude_budget;
  std::uint64_t used = 0;
  for (int i = 0; used < claude_budget; ++i) {
    // One session per project folder: ccusage 18 reports a session per project folder.
    std::string project = fmt::format("-home-u-proj{}", i);
    fs::create_directories(root / ".claude/projects" / project);
    fs::path p = root / ".claude/projects" / project / (uuid(rng) + ".jsonl");
    std::uint64_t size = i < 3 ? kBigFile : 40'000 + rng() % 600'000;
    std::int64_t t = now - static_cast<std::int64_t>(rng() % (240 * kDay));  // some older than the window
    used += write_claude_session(p, rng, size, t - 3600, "/home/u/proj" + std::to_string(i));
    set_mtime(p, t);
    ++stats.claude_files;
  }
  stats.jsonl_bytes += used;
  used = 0;
  for (int i = 0; used < codex_budget; ++i) {
    std::int64_t t = now - static_cast<std::int64_t>(rng() % (240 * kDay));
    std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    fs::path dir = root / ".codex/sessions" / fmt::format("{:04d}/{:02d}/{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    fs::create_directories(dir);
    std::string id = uuid(rng);
    fs::path p = dir / ("rollout-" + iso(t).substr(0, 19) + "-" + id + ".jsonl");
    std::uint64_t size = i == 0 ? kBigFile : 40'000 + rng() % 600'000;
    used += write_codex_session(p, rng, size, t - 3600, "/home/u/repo" + std::to_string(i % 30), id);
    set_mtime(p, t);
    ++stats.codex_files;
  }
  stats.jsonl_bytes += used;
  make_databases(root, now, rng);
  std::ofstream(marker) << stats.jsonl_bytes << ' ' << stats.claude_files << ' ' << stats.codex_files << '\n';
  return stats;
}

FixtureHomeStats make_line_tree_home(const fs::path& root, std::uint64_t files, std::uint64_t lines) {
  const fs::path marker = root / ".fixture-lines-v1";
  FixtureHomeStats stats;
  {
    std::ifstream in(marker);
    if (in >> stats.jsonl_bytes >> stats.claude_files >> stats.codex_files &&
        stats.claude_files + stats.codex_files == files) {
      return stats;
    }
  }
  fs::remove_all(root);
  fs::create_directories(root);
  std::mt19937_64 rng(7);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::uint64_t per_file = lines / files;
  for (std::uint64_t i = 0; i < files; ++i) {
    std::int64_t t = now - static_cast<std::int64_t>(rng() % (180 * kDay));
    if (i % 5 < 3) {  // six tenths Claude Code
      std::string project = fmt::format("-home-u-lines{}", i);
      fs::create_directories(root / ".claude/projects" / project);
      fs::path p = root / ".claude/projects" / project / (uuid(rng) + ".jsonl");
      stats.jsonl_bytes += write_claude_session(p, rng, UINT64_MAX, t - 3600, "/home/u/lines" + std::to_string(i), per_file);
      set_mtime(p, t);
      ++stats.claude_files;
    } else {
      std::time_t tt = t;
      std::tm tm{};
      gmtime_r(&tt, &tm);
      fs::path dir = root / ".codex/sessions" / fmt::format("{:04d}/{:02d}/{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      fs::create_directories(dir);
      std::string id = uuid(rng);
      fs::path p = dir / ("rollout-" + iso(t).substr(0, 19) + "-" + id + ".jsonl");
      stats.jsonl_bytes += write_codex_session(p, rng, UINT64_MAX, t - 3600, "/home/u/repo", id, per_file);
      set_mtime(p, t);
      ++stats.codex_files;
    }
  }
  std::ofstream(marker) << stats.jsonl_bytes << ' ' << stats.claude_files << ' ' << stats.codex_files << '\n';
  return stats;
}

}  // namespace vantreel::bench
