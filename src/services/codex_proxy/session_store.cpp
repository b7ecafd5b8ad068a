#include "services/codex_proxy/session_store.hpp"

#include <algorithm>

namespace vantreel::services::codex_proxy {

std::optional<std::uint64_t> content_key(const Json& content, std::string_view conversation) {
  constexpr std::uint64_t kOffset = 14695981039346656037ull;
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t hash = kOffset;
  bool any = false;
  auto mix = [&](std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= kPrime;
    }
    any = any || !text.empty();
  };
  if (content.is_string()) {
    mix(content.get_ref<const std::string&>());
  } else if (content.is_array()) {
    for (const auto& element : content) {
      if (const std::string* text = string_member(element, "text")) mix(*text);
    }
  } else {
    return std::nullopt;
  }
  if (!any) return std::nullopt;
  if (!conversation.empty()) {
    mix(std::string_view("\0", 1));
    mix(conversation);
  }
  return hash;
}

std::string call_reasoning_key(std::string_view conversation, std::string_view id, std::string_view name,
                               std::string_view arguments) {
  std::string normal;
  if (arguments.empty()) {
    normal = "{}";
  } else {
    Json parsed = parse_bounded(arguments);
    normal = parsed.is_discarded() ? std::string(arguments) : compact(parsed);
  }
  std::string key;
  key.reserve(conversation.size() + id.size() + name.size() + normal.size() + 3);
  for (std::string_view part : {conversation, id, name}) {
    key += part;
    key += '\x1f';
  }
  key += normal;
  return key;
}

template <class Key, class Value>
void SessionStore::Bounded<Key, Value>::put(const Key& key, Value value) {
  auto it = map.find(key);
  if (it != map.end()) {
    order.erase(std::remove(order.begin(), order.end(), key), order.end());
    it->second = std::move(value);
  } else {
    map.emplace(key, std::move(value));
  }
  order.push_back(key);
  while (order.size() > kCapacity) {
    map.erase(order.front());
    order.pop_front();
  }
}

std::vector<Json> SessionStore::get_history(const std::string& response_id) const {
  if (response_id.empty()) return {};
  std::lock_guard lock(mutex_);
  auto it = history_.map.find(response_id);
  if (it == history_.map.end()) return {};
  return it->second;
}

bool SessionStore::has_response(const std::string& response_id) const {
  if (response_id.empty()) return false;
  std::lock_guard lock(mutex_);
  return history_.map.count(response_id) > 0;
}

void SessionStore::put_history(const std::string& response_id, std::vector<Json> conversation) {
  if (response_id.empty()) return;
  std::lock_guard lock(mutex_);
  history_.put(response_id, std::move(conversation));
}

std::optional<std::string> SessionStore::get_call_reasoning(const std::string& call_key) const {
  if (call_key.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = call_reasoning_.map.find(call_key);
  if (it == call_reasoning_.map.end()) return std::nullopt;
  return it->second;
}

void SessionStore::put_call_reasoning(const std::string& call_key, const std::string& reasoning) {
  if (call_key.empty() || reasoning.empty()) return;
  std::lock_guard lock(mutex_);
  call_reasoning_.put(call_key, reasoning);
}

std::optional<std::string> SessionStore::get_content_reasoning(const Json& content,
                                                               std::string_view conversation) const {
  auto key = content_key(content, conversation);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = content_reasoning_.map.find(*key);
  if (it == content_reasoning_.map.end()) return std::nullopt;
  return it->second;
}

void SessionStore::put_content_reasoning(const Json& content, const std::string& reasoning,
                                         std::string_view conversation) {
  if (reasoning.empty()) return;
  auto key = content_key(content, conversation);
  if (!key) return;
  std::lock_guard lock(mutex_);
  content_reasoning_.put(*key, reasoning);
}

std::set<std::string> SessionStore::remedies(const std::string& provider) const {
  std::lock_guard lock(mutex_);
  auto it = remedies_.find(provider);
  return it == remedies_.end() ? std::set<std::string>() : it->second;
}

void SessionStore::add_remedy(const std::string& provider, const std::string& remedy) {
  std::lock_guard lock(mutex_);
  remedies_[provider].insert(remedy);
}

}  // namespace vantreel::services::codex_proxy
