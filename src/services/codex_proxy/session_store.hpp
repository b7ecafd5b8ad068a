#pragma once
// The proxy's in-memory memory of finished turns: the chat conversation behind each response id
// (so `previous_response_id` can continue it) and the reasoning text that went with tool calls
// and with assistant answers (so it can be handed back to providers that want it). Each map keeps
// its newest 512 entries; one blocking mutex guards all of them and is held only for one map
// operation, never across a wait.
#include "services/codex_proxy/json.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantreel::services::codex_proxy {

// The FNV-1a key of an assistant message's content: a string is its own key text; an array
// contributes the string "text" members of its elements; anything else, or an empty key text,
// has no key.
std::optional<std::uint64_t> content_key(const Json& content);

class SessionStore {
 public:
  static constexpr std::size_t kCapacity = 512;

  SessionStore() = default;
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  std::vector<Json> get_history(const std::string& response_id) const;
  bool has_response(const std::string& response_id) const;
  void put_history(const std::string& response_id, std::vector<Json> conversation);

  std::optional<std::string> get_call_reasoning(const std::string& call_id) const;
  void put_call_reasoning(const std::string& call_id, const std::string& reasoning);

  std::optional<std::string> get_content_reasoning(const Json& content) const;
  void put_content_reasoning(const Json& content, const std::string& reasoning);

 private:
  template <class Key, class Value>
  struct Bounded {
    std::deque<Key> order;
    std::unordered_map<Key, Value> map;
    void put(const Key& key, Value value);
  };

  mutable std::mutex mutex_;
  Bounded<std::string, std::vector<Json>> history_;
  Bounded<std::string, std::string> call_reasoning_;
  Bounded<std::uint64_t, std::string> content_reasoning_;
};

}  // namespace vantreel::services::codex_proxy
