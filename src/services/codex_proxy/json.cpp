#include "services/codex_proxy/json.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vantreel::services::codex_proxy {

void sort_keys(Json& value) {
  if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& entry : members) sort_keys(entry.second);
    bool ordered = std::is_sorted(members.begin(), members.end(),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    if (ordered) return;
    // Members hold const keys, so the object is rebuilt rather than sorted in place.
    std::vector<std::pair<std::string, Json>> moved;
    moved.reserve(members.size());
    for (auto& entry : members) moved.emplace_back(entry.first, std::move(entry.second));
    std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json::object_t rebuilt;
    rebuilt.reserve(moved.size());
    for (auto& entry : moved) rebuilt.emplace_back(std::move(entry.first), std::move(entry.second));
    members = std::move(rebuilt);
  } else if (value.is_array()) {
    for (auto& element : value) sort_keys(element);
  }
}

Json sorted_keys(Json value) {
  sort_keys(value);
  return value;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vantreel::services::codex_proxy
