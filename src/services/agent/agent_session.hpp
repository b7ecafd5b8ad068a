#pragma once
// The built-in agent's sessions: one per target ("local" or a saved server's id), each with its
// conversation, whether a turn runs, and the running turn's cancellation.
//
// The map's mutex is held only around a look-up or a change of the map or of a session's flags,
// never across a wait. A turn works on its own copy of the conversation and hands it back when it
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
  bool busy = false;
  std::uint64_t turn = 0;  // the number of the running (or last) turn
  std::stop_source cancel;
};

class AgentSessionMap {
 public:
  explicit AgentSessionMap(std::filesystem::path folder);
  // The folder in the data folder.
  static std::shared_ptr<AgentSessionMap> create_default();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file_for(const std::string& key) const;

  struct Started {
    std::shared_ptr<AgentSession> session;
    std::uint64_t turn;
    std::vector<records::Message> history;
    std::stop_token stop;
  };
  // Marks the session busy (loading its saved history when it is not in memory), or nothing when
  // a turn already runs.
  std::optional<Started> begin_turn(const std::string& key);
  // Ends turn `turn` of `session`: the history is kept and saved when the turn still owns the
  // session, and busy is cleared. Answers whether the history was kept.
  bool end_turn(const std::string& key, const std::shared_ptr<AgentSession>& session, std::uint64_t turn,
                std::vector<records::Message> history);
  // Cancels a running turn and clears busy; false when the session was idle.
  bool abort(const std::string& key);
  // A fresh session in place of the old one (a running turn is cancelled) and the file removed.
  Result<void> reset(const std::string& key);

 private:
  std::vector<records::Message> load(const std::string& key) const;
  void save(const std::string& key, const std::vector<records::Message>& history) const;

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<AgentSession>> sessions_;
};

// "~" + hex of the key unless it is made of [A-Za-z0-9._-] and not "." or "..".
std::string session_file_stem(const std::string& key);

}  // namespace vantreel::services::agent
