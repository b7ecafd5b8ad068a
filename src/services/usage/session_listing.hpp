#pragma once
// The career session list: one page of one tool family's sessions, newest first. JSONL families
// are walked, sorted by file time and only the page's files parsed; database families are paged
// by the database itself. A store that is missing, locked or unreadable gives an empty page.
//
// A JSONL family's first page (offset 0) walks its folder; a later page is cut from the listing
// that walk made while it is at most kListingReuse old and the family's folder itself is
// unchanged (else it walks anew). Paging through every page therefore walks once, and each
// session appears on exactly one page of a pass even while its file is being written.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/usage/session_log.hpp"
#include "services/usage/stores.hpp"

namespace vantreel::services::usage {

inline constexpr std::chrono::minutes kListingReuse{5};

inline constexpr std::string_view kOpenCodeSessionsQuery =
    "SELECT s.id, s.title, s.directory, s.time_updated, COUNT(m.id) as msg_count FROM session s LEFT JOIN message m "
    "ON m.session_id = s.id WHERE s.time_archived IS NULL GROUP BY s.id ORDER BY s.time_updated DESC LIMIT ?1 OFFSET "
    "?2";
inline constexpr std::string_view kHermesSessionsQuery =
    "SELECT id, title, cwd, started_at, message_count FROM sessions WHERE archived = 0 ORDER BY started_at DESC LIMIT "
    "?1 OFFSET ?2";
inline constexpr std::string_view kHermesFirstUserMessageQuery =
    "SELECT content FROM messages WHERE session_id = ?1 AND role = 'user' AND content IS NOT NULL ORDER BY "
    "timestamp, id LIMIT 1";

std::vector<CareerSession> list_family_sessions(Family family, std::uint64_t offset, std::uint64_t limit,
                                                const StoreRoots& roots);

// OpenCode and MiMo Code share the database shape; `label` names the default title
// ("OpenCode" gives "OpenCode Session").
std::vector<CareerSession> list_opencode_style_sessions(const std::filesystem::path& db, std::string_view family,
                                                        std::string_view label, std::uint64_t offset,
                                                        std::uint64_t limit);
std::vector<CareerSession> list_hermes_sessions(const std::filesystem::path& db, std::uint64_t offset,
                                                std::uint64_t limit);

// The first non-blank text of a message content (a string, {"text"|"content"}, or an array of
// parts), trimmed.
std::optional<std::string> extract_text_content(const nlohmann::json& value);

// `started_at` seconds times 1000, truncated and saturated to 64 bits; NaN gives 0.
std::int64_t seconds_to_millis_saturated(double seconds);

// The JSON array of the reply.
std::string write_career_sessions(const std::vector<CareerSession>& sessions);

}  // namespace vantreel::services::usage
