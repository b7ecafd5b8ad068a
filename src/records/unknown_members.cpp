#include "records/unknown_members.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json_string.hpp"

namespace vantreel::records {

namespace {

using Json = nlohmann::ordered_json;

bool is_known(const RecordSchema& schema, const std::string& key) {
  return std::any_of(schema.fields.begin(), schema.fields.end(), [&](const FieldSpec& f) {
    return f.key == key || std::find(f.aliases.begin(), f.aliases.end(), key) != f.aliases.end();
  });
}

const std::string* id_of(const Json& entry, std::string_view id_key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(std::string(id_key));
  return it != entry.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The new entry laid out like the stored one; false when the stored one has no unknown member.
bool merge_entry(const RecordSchema& schema, const Json& stored, Json& entry) {
  Json merged = Json::object();
  bool unknown = false;
  for (const auto& [key, value] : stored.items()) {
    if (!is_known(schema, key)) {
      merged[key] = value;
      unknown = true;
    } else if (auto now = entry.find(key); now != entry.end()) {
      merged[key] = *now;
    }
  }
  if (!unknown) return false;
  for (const auto& [key, value] : entry.items())
    if (!merged.contains(key)) merged[key] = value;
  entry = std::move(merged);
  return true;
}

}  // namespace

std::string keep_unknown_members(std::string written, std::string_view stored, const RecordSchema& schema,
                                 std::string_view id_key) {
  // The record reader refuses a stored list nested deeper than this, so its members are never
  // carried; the guard stands here too because the copies below recurse.
  if (json_string::nests_deeper_than(stored)) return written;
  Json old = Json::parse(stored, nullptr, false);
  if (!old.is_array()) return written;
  Json now = Json::parse(written, nullptr, false);
  if (!now.is_array()) return written;
  // Entries that share an id are matched in their order: the second of them with the second.
  std::map<std::string, std::vector<const Json*>> by_id;
  for (const auto& entry : old)
    if (const std::string* id = id_of(entry, id_key)) by_id[*id].push_back(&entry);
  std::map<std::string, std::size_t> used;
  bool kept = false;
  for (auto& entry : now) {
    const std::string* id = id_of(entry, id_key);
    if (!id) continue;
    auto match = by_id.find(*id);
    if (match == by_id.end()) continue;
    std::size_t& n = used[*id];
    if (n < match->second.size()) kept |= merge_entry(schema, *match->second[n++], entry);
  }
  return kept ? write_json_pretty(now) : written;
}

}  // namespace vantreel::records
