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
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantreel::services::codex_proxy {

// The FNV-1a key of an assistant message's content: a string is its own key text; an array
// contributes the string "text" members of its elements; anything else, or an empty key text,
// has no key. A non-empty `conversation` (see `call_reasoning_key`) is mixed in after the text.
std::optional<std::uint64_t> content_key(const Json& content, std::string_view conversation = {});

// What identifies a tool call whose reasoning is remembered: the conversation it belongs to
// (Codex's "prompt_cache_key", empty when the request had none), the call id, the chat name and
// the arguments (as compact JSON when they parse; none at all is "{}"). Providers restart their
// call ids in every conversation ("call_0", "functions.shell:0"), so the id alone would hand one
// conversation's reasoning to another.
std::string call_reasoning_key(std::string_view conversation, std::string_view id, std::string_view name,
                               std::string_view arguments);

class SessionStore {
 public:
  static constexpr std::size_t kCapacity = 512;

  SessionStore() = default;
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  std::vector<Json> get_history(const std::string& response_id) const;
  bool has_response(const std::string& response_id) const;
  void put_history(const std::string& response_id, std::vector<Json> conversation);

  // Keyed by `call_reasoning_key`: only an exact match finds anything.
  std::optional<std::string> get_call_reasoning(const std::string& call_key) const;
  void put_call_reasoning(const std::string& call_key, const std::string& reasoning);

  std::optional<std::string> get_content_reasoning(const Json& content, std::string_view conversation = {}) const;
  void put_content_reasoning(const Json& content, const std::string& reasoning, std::string_view conversation = {});

  // What a provider (its chat URL and model, as one text) refused before and how the request was
  // mended: every later request to it is sent mended at once. Kept for the life of the process.
  std::set<std::string> remedies(const std::string& provider) const;
  void add_remedy(const std::string& provider, const std::string& remedy);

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
  std::map<std::string, std::set<std::string>> remedies_;
};

}  // namespace vantreel::services::codex_proxy
