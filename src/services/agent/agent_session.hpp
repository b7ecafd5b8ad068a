#pragma once
// The built-in agent's sessions: one per target ("local" or a saved server's id), each with its
// conversation, whether a turn runs, and the running turn's cancellation.
//
// The map is the shared state registered at start-up; it is touched only on its strand, and no
// operation waits while it holds it. A turn works on its own copy of the conversation and hands it back when it
// ends; a turn whose session was reset, or that a newer turn followed, hands nothing back.
//
// Saved histories live in `<data>/config/agent_sessions/`, one file per key. A key made only of
// [A-Za-z0-9._-] (and not "." or "..") names its file as it is; any other key is written as "~"
// and the hex of its bytes, so no key reaches outside the folder and no two keys share a file. A
// file that cannot be read as a conversation is moved aside before it is replaced.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/chat_message.hpp"
#include "services/agent/session_map.hpp"
#include "utils/runtime.hpp"
#include "utils/result.hpp"

namespace vantreel::services::agent {

// What the agent page sends with every message (snake_case keys).
struct AgentRequest {
  std::string message;
  std::string model_id;
  std::string base_url;
  std::string api_key;  // plain or enveloped; deciphered by the turn
  std::string model_name;
  std::string provider;  // "anthropic" or "openai"
  std::optional<std::string> anthropic_url;
  std::vector<std::string> server_ids;
  std::vector<std::string> skills;
  std::optional<std::string> locale;
};

// Reads the request object; a missing or mistyped key fails with its name.
Result<AgentRequest> read_agent_request(const nlohmann::json& value);

// The first server id that is neither empty nor "local", else "local".
std::string agent_session_key(const std::vector<std::string>& server_ids);

struct AgentSession {
  std::vector<records::Message> history;
  bool loaded = false;  // the saved history has been read
  bool busy = false;
  std::uint64_t turn = 0;  // the number of the running (or last) turn
  std::stop_source cancel;
};

// The folder of the saved histories: <data>/config/agent_sessions.
std::filesystem::path agent_sessions_folder();
std::filesystem::path agent_session_file(const std::filesystem::path& folder, const std::string& key);

// What a started turn holds.
struct StartedTurn {
  std::shared_ptr<AgentSession> session;
  std::uint64_t turn = 0;
  std::vector<records::Message> history;
  std::stop_token stop;
};

// The operations on the shared map; each runs on the map's strand.
//
// begin_agent_turn marks the session busy (loading its saved history when it is not in memory),
// or answers nothing when a turn already runs. end_agent_turn keeps and saves the history when
// the turn still owns the session (the session was not replaced and no newer turn began) and
// clears busy. abort_agent_turn cancels a running turn and clears busy (false when idle).
// reset_agent_session puts a fresh session in place (a running turn is cancelled) and removes the
// saved file.
Awaitable<std::optional<StartedTurn>> begin_agent_turn(AgentSessionMap& map, std::filesystem::path folder,
                                                       std::string key);
Awaitable<bool> end_agent_turn(AgentSessionMap& map, std::filesystem::path folder, std::string key,
                               std::shared_ptr<AgentSession> session, std::uint64_t turn,
                               std::vector<records::Message> history);
Awaitable<bool> abort_agent_turn(AgentSessionMap& map, std::string key);
Awaitable<Result<void>> reset_agent_session(AgentSessionMap& map, std::filesystem::path folder, std::string key);

// "~" + hex of the key unless it is made of [A-Za-z0-9._-] and not "." or "..".
std::string session_file_stem(const std::string& key);

}  // namespace vantreel::services::agent
