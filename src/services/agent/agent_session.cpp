#include "services/agent/agent_session.hpp"

#include <fmt/format.h>

#include <chrono>

#include "services/agent/session_strand.hpp"
#include "services/agent/tool_dispatch.hpp"
#include "services/agent/tool_outcome.hpp"
#include "utils/file_keep.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::agent {

namespace {

using nlohmann::json;

constexpr std::string_view kLog = "vantreel_core::commands::agent";

Result<void> read_text(const json& o, const char* key, std::string& out, bool optional = false) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    if (optional) return {};
    return make_error(fmt::format("missing field `{}`", key));
  }
  if (!it->is_string()) return make_error(fmt::format("invalid type for `{}`: expected a string", key));
  out = it->get<std::string>();
  return {};
}

Result<void> read_list(const json& o, const char* key, std::vector<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_array()) return make_error(fmt::format("invalid type for `{}`: expected a sequence", key));
  for (const json& v : *it) {
    if (!v.is_string()) return make_error(fmt::format("invalid type for `{}`: expected a string", key));
    out.push_back(v.get<std::string>());
  }
  return {};
}

bool plain_key(const std::string& key) {
  if (key.empty() || key == "." || key == "..") return false;
  for (unsigned char c : key)
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

}  // namespace

Result<AgentRequest> read_agent_request(const json& v) {
  if (!v.is_object()) return make_error("invalid type: expected an AgentRequest object");
  AgentRequest r;
  std::string anthropic_url, locale;
  bool has_url = v.contains("anthropic_url") && !v["anthropic_url"].is_null();
  bool has_locale = v.contains("locale") && !v["locale"].is_null();
  for (auto r2 : {read_text(v, "message", r.message), read_text(v, "model_id", r.model_id),
                  read_text(v, "base_url", r.base_url), read_text(v, "api_key", r.api_key),
                  read_text(v, "model_name", r.model_name), read_text(v, "provider", r.provider),
                  read_text(v, "anthropic_url", anthropic_url, true), read_text(v, "locale", locale, true),
                  read_list(v, "server_ids", r.server_ids), read_list(v, "skills", r.skills)})
    if (!r2) return make_error(r2.error());
  if (has_url) r.anthropic_url = anthropic_url;
  if (has_locale) r.locale = locale;
  return r;
}

std::string agent_session_key(const std::vector<std::string>& server_ids) {
  auto target = session_target(server_ids);
  return target ? *target : "local";
}

std::string session_file_stem(const std::string& key) {
  if (plain_key(key)) return key;
  std::string out = "~";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : key) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::filesystem::path agent_sessions_folder() { return platform::data_dir() / "config" / "agent_sessions"; }

std::filesystem::path agent_session_file(const std::filesystem::path& folder, const std::string& key) {
  return folder / (session_file_stem(key) + ".json");
}

namespace {

std::vector<records::Message> load_history(const std::filesystem::path& path, const std::string& key) {
  auto loaded = records::load_conversation(path);
  if (loaded.failed())
    log::warnf(kLog, "[AgentCommand] Saved history of {} is unreadable ({}); starting fresh", key, loaded.error);
  return std::move(loaded).value_or_default();
}

void save_history(const std::filesystem::path& path, const std::string& key,
                  const std::vector<records::Message>& history) {
  if (records::load_conversation(path).failed()) {
    // Keep what we could not read: it goes aside, never silently under the new history.
    auto kept = keep_unusable_file(path, kLog, "[AgentCommand]");
    if (!kept || !*kept) {
      log::errorf(kLog, "[AgentCommand] Could not move aside the unreadable history {}: {}", platform::path_text(path),
                  kept ? std::string("not a regular file") : kept.error());
      return;
    }
  }
  if (auto w = write_file_atomic(path, records::write_conversation(history), kPrivateFileMode); !w)
    log::errorf(kLog, "[AgentCommand] Failed to save history for {}: {}", key, w.error());
}

}  // namespace

Awaitable<std::optional<StartedTurn>> begin_agent_turn(AgentSessionMap& map, std::filesystem::path folder,
                                                       std::string key) {
  auto step = [&map, folder = std::move(folder), key = std::move(key)]() -> std::optional<StartedTurn> {
    auto& slot = map.sessions[key];
    if (!slot) slot = std::make_shared<AgentSession>();
    if (!slot->loaded) {
      slot->history = load_history(agent_session_file(folder, key), key);
      slot->loaded = true;
    }
    if (slot->busy) return std::nullopt;
    slot->busy = true;
    slot->turn += 1;
    slot->cancel = std::stop_source();
    return StartedTurn{slot, slot->turn, slot->history, slot->cancel.get_token()};
  };
  co_return co_await on_strand(map, std::move(step));
}

Awaitable<bool> end_agent_turn(AgentSessionMap& map, std::filesystem::path folder, std::string key,
                               std::shared_ptr<AgentSession> session, std::uint64_t turn,
                               std::vector<records::Message> history) {
  auto step = [&, history = std::move(history)]() mutable {
    auto it = map.sessions.find(key);
    bool owner = it != map.sessions.end() && it->second == session && session->turn == turn;
    if (!owner) return false;
    session->busy = false;
    session->history = std::move(history);
    save_history(agent_session_file(folder, key), key, session->history);
    return true;
  };
  co_return co_await on_strand(map, std::move(step));
}

Awaitable<bool> abort_agent_turn(AgentSessionMap& map, std::string key) {
  auto step = [&] {
    auto it = map.sessions.find(key);
    if (it == map.sessions.end() || !it->second->busy) return false;
    it->second->cancel.request_stop();
    it->second->busy = false;
    return true;
  };
  co_return co_await on_strand(map, std::move(step));
}

Awaitable<Result<void>> reset_agent_session(AgentSessionMap& map, std::filesystem::path folder, std::string key) {
  auto step = [&]() -> Result<void> {
    if (auto it = map.sessions.find(key); it != map.sessions.end()) it->second->cancel.request_stop();
    auto fresh = std::make_shared<AgentSession>();
    fresh->loaded = true;  // the saved history goes with the old session
    map.sessions[key] = std::move(fresh);
    std::error_code ec;
    std::filesystem::remove(agent_session_file(folder, key), ec);
    if (ec) return make_error(ec.message());
    return {};
  };
  co_return co_await on_strand(map, std::move(step));
}

}  // namespace vantreel::services::agent
