#pragma once
// JSON values of the proxy's protocol bodies. Objects keep the order in which their members were
// inserted; everything the proxy sends out is written with its members in ascending byte order of
// the keys, either by building objects in that order or by passing them through `sort_keys`.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantreel::services::codex_proxy {

using Json = nlohmann::ordered_json;

// Reorders the members of every object in the value (recursively) by ascending byte order of keys.
void sort_keys(Json& value);
Json sorted_keys(Json value);

// Typed readers that treat a missing member or a member of another type as absent.
const Json* member(const Json& object, std::string_view key);
const std::string* string_member(const Json& object, std::string_view key);

// Compact JSON text (no whitespace), byte for byte what `dump()` writes. Invalid UTF-8 in strings
// is replaced, never thrown.
std::string compact(const Json& value);
// The same text appended to `out`, without building it apart first.
void append_compact(std::string& out, const Json& value);

}  // namespace vantreel::services::codex_proxy
