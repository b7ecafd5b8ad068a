#include "services/usage/session_listing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "utils/json_string.hpp"
#include "utils/parallel.hpp"
#include "utils/platform/file_scan.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::usage {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Limits and offsets beyond the signed range are held at its top: a negative LIMIT or OFFSET
// would mean "all" or "none" to SQLite.
std::int64_t sql_count(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, kMax));
}

bool bind_page(StoreStatement& stmt, std::uint64_t offset, std::uint64_t limit) {
  return stmt.parameter_count() == 2 && stmt.bind_int64(1, sql_count(limit)) && stmt.bind_int64(2, sql_count(offset));
}

std::optional<CareerSession> map_opencode_session_row(const StoreStatement& row, std::string_view family,
                                                      std::string_view label, const std::string& db_text) {
  auto raw_id = row.text(0);
  if (!raw_id) return std::nullopt;
  CareerSession s;
  auto title = row.text(1);
  s.name = title && !title->empty() ? *title : std::string(label) + " Session";
  s.cwd = row.text(2).value_or("");
  s.saved_at = std::to_string(row.integer(3).value_or(0));
  std::int64_t half = row.integer(4).value_or(0) / 2;
  s.turn_count = half < 2 ? 1u : static_cast<std::uint32_t>(half);
  s.id = std::string(family) + "_native_" + *raw_id;
  s.tool = std::string(family);
  s.session_token = *raw_id;
  s.file_path = db_text;
  return s;
}

struct HermesSessionRow {
  std::string id;
  std::string title;
  std::string cwd;
  double started_at = 0;
  std::int64_t message_count = 0;
};

std::optional<HermesSessionRow> read_hermes_session_row(const StoreStatement& row) {
  auto id = row.text(0);
  if (!id) return std::nullopt;
  HermesSessionRow r;
  r.id = std::move(*id);
  r.title = row.text(1).value_or("");
  r.cwd = row.text(2).value_or("");
  r.started_at = row.real_or_integer(3).value_or(0);
  r.message_count = row.integer(4).value_or(0);
  return r;
}

std::optional<std::string> first_user_message(const StoreDatabase& db, const std::string& session_id) {
  auto stmt = db.prepare(kHermesFirstUserMessageQuery);
  if (!stmt || !stmt->bind_text(1, session_id) || stmt->step() != StoreStatement::Step::Row) return std::nullopt;
  auto content = stmt->bytes(0);
  if (!content) return std::nullopt;
  std::string text = std::move(*content);
  static constexpr std::string_view kJsonPrefix("\0json:", 6);
  if (std::string_view(text).starts_with(kJsonPrefix)) {
    Json doc = Json::parse(text.begin() + 6, text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded()) {
      if (auto found = extract_text_content(doc)) text = std::move(*found);
    }
  }
  // Trimming expects text; a content that is not UTF-8 is taken with its bytes repaired.
  std::string valid = utf8::to_valid(text);
  std::string_view trimmed = utf8::trim(valid);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The last component of a path text; a trailing separator does not count, "." and ".." name none.
std::optional<std::string> last_component(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.ends_with("/."))) path.remove_suffix(path.back() == '/' ? 1 : 2);
  if (path == ".") return std::nullopt;
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return std::string(name);
}

CareerSession map_hermes_session_row(const HermesSessionRow& row, const StoreDatabase& db, const std::string& db_text) {
  CareerSession s;
  std::string_view title = utf8::trim(row.title);
  if (!title.empty()) {
    s.name = make_session_title(title);
  } else if (auto first = first_user_message(db, row.id); first && !make_session_title(*first).empty()) {
    s.name = make_session_title(*first);
  } else if (auto folder = last_component(row.cwd)) {
    s.name = *folder;
  } else {
    s.name = "Hermes Session";
  }
  s.saved_at = std::to_string(seconds_to_millis_saturated(row.started_at));
  if (row.message_count > 0) {
    auto n = static_cast<std::uint32_t>(static_cast<std::uint64_t>(row.message_count));
    s.turn_count = n - n / 2;
  } else {
    s.turn_count = 0;
  }
  s.id = "hermes_native_" + row.id;
  s.tool = "hermes";
  s.cwd = row.cwd;
  s.session_token = row.id;
  s.file_path = db_text;
  return s;
}

using Listing = std::vector<SessionFileEntry>;

// The family's files, newest first (equal times in walk order).
std::shared_ptr<const Listing> walk_listing(Family family, const fs::path& folder) {
  auto files = std::make_shared<Listing>();
  collect_session_files(folder, family_walk_depth(family), family, *files);
  std::stable_sort(files->begin(), files->end(),
                   [](const SessionFileEntry& a, const SessionFileEntry& b) { return a.modified > b.modified; });
  return files;
}

// The listing a paging pass reads from. The first page (offset 0) walks the folder and keeps
// what it found; the pages after it are cut from that same listing while it is recent and the
// folder's own entry has not changed, so a pass over every page walks once, and a file that is
// written to while the pass goes on cannot move from one page to another (shown twice or not at
// all). A page asked for with no such listing walks anew.
std::shared_ptr<const Listing> page_listing(Family family, const fs::path& folder, std::uint64_t offset) {
  struct Kept {
    Family family;
    fs::path folder;
    std::chrono::system_clock::time_point folder_modified;
    std::chrono::steady_clock::time_point taken;
    std::shared_ptr<const Listing> files;
  };
  static std::mutex mutex;
  static std::vector<Kept> kept;  // one per family and folder

  auto info = platform::file_info(folder);
  auto folder_modified = info ? info->modified : std::chrono::system_clock::time_point{};
  auto now = std::chrono::steady_clock::now();
  auto same = [&](const Kept& k) { return k.family == family && k.folder == folder; };
  if (offset > 0) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(kept.begin(), kept.end(), same);
    if (it != kept.end() && it->folder_modified == folder_modified && now - it->taken <= kListingReuse) return it->files;
  }
  auto files = walk_listing(family, folder);
  std::lock_guard lock(mutex);
  auto it = std::find_if(kept.begin(), kept.end(), same);
  if (it == kept.end()) it = kept.insert(kept.end(), Kept{family, folder, {}, {}, nullptr});
  *it = Kept{family, folder, folder_modified, now, files};
  return files;
}

std::vector<CareerSession> list_native_sessions(Family family, const fs::path& home, const StoreRoots& roots,
                                                std::uint64_t offset, std::uint64_t limit) {
  note_listed_family(family);
  auto listing = page_listing(family, family_session_dir(family, home, roots), offset);
  const Listing& files = *listing;
  std::vector<CareerSession> out;
  if (offset >= files.size()) return out;
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, files.size() - offset));
  // Read side by side, kept in listing order.
  std::vector<std::optional<CareerSession>> parsed(count);
  parallel_for(count, [&](std::size_t i) { parsed[i] = parse_native_session_file(family, files[offset + i]); });
  for (auto& s : parsed) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

void append_optional_text(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    json_string::append_quoted(out, utf8::to_valid(*v));
  } else {
    out += "null";
  }
}

}  // namespace

std::int64_t seconds_to_millis_saturated(double seconds) {
  double ms = seconds * 1000.0;
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::optional<std::string> extract_text_content(const Json& value) {
  auto non_blank = [](const std::string& s) -> std::optional<std::string> {
    std::string_view t = utf8::trim(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  if (value.is_string()) return non_blank(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (auto it = value.find("text"); it != value.end() && it->is_string()) {
      if (auto t = non_blank(it->get_ref<const std::string&>())) return t;
    }
    if (auto it = value.find("content"); it != value.end()) return extract_text_content(*it);
    return std::nullopt;
  }
  if (value.is_array()) {
    for (const Json& el : value) {
      if (!el.is_object()) {
        if (auto t = extract_text_content(el)) return t;
        continue;
      }
      auto type = el.find("type");
      if (type != el.end() && type->is_string() && type->get_ref<const std::string&>() != "text") continue;
      auto text = el.find("text");
      if (text == el.end() || !text->is_string()) continue;
      if (auto t = non_blank(text->get_ref<const std::string&>())) return t;
    }
  }
  return std::nullopt;
}

std::vector<CareerSession> list_opencode_style_sessions(const fs::path& db_path, std::string_view family,
                                                        std::string_view label, std::uint64_t offset,
                                                        std::uint64_t limit) {
  std::vector<CareerSession> out;
  auto db = open_store_database(db_path);
  if (!db) return out;
  std::string db_text = path_text(db_path);
  auto stmt = db->prepare(kOpenCodeSessionsQuery);
  if (!stmt || !bind_page(*stmt, offset, limit)) return out;
  while (stmt->step() == StoreStatement::Step::Row) {
    if (auto s = map_opencode_session_row(*stmt, family, label, db_text)) out.push_back(std::move(*s));
  }
  return out;
}

std::vector<CareerSession> list_hermes_sessions(const fs::path& db_path, std::uint64_t offset, std::uint64_t limit) {
  std::vector<CareerSession> out;
  auto db = open_store_database(db_path);
  if (!db) return out;
  std::string db_text = path_text(db_path);
  std::vector<HermesSessionRow> rows;
  {
    auto stmt = db->prepare(kHermesSessionsQuery);
    if (!stmt || !bind_page(*stmt, offset, limit)) return out;
    while (stmt->step() == StoreStatement::Step::Row) {
      if (auto row = read_hermes_session_row(*stmt)) rows.push_back(std::move(*row));
    }
  }
  for (const auto& row : rows) out.push_back(map_hermes_session_row(row, *db, db_text));
  return out;
}

std::vector<CareerSession> list_family_sessions(Family family, std::uint64_t offset, std::uint64_t limit,
                                                const StoreRoots& roots) {
  if (!roots.home) return {};
  const fs::path& home = *roots.home;
  switch (family) {
    case Family::OpenCode:
      return list_opencode_style_sessions(family_session_dir(family, home, roots) / kOpenCodeDbName, "opencode",
                                          "OpenCode", offset, limit);
    case Family::Mimo: return list_opencode_style_sessions(mimocode_db_path(home), "mimo", "MiMo", offset, limit);
    case Family::Hermes: return list_hermes_sessions(family_session_dir(family, home, roots) / kHermesDbName, offset, limit);
    case Family::Claude:
    case Family::Codex: break;
  }
  return list_native_sessions(family, home, roots, offset, limit);
}

std::string write_career_sessions(const std::vector<CareerSession>& sessions) {
  std::string out = "[";
  for (const auto& s : sessions) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    json_string::append_quoted(out, utf8::to_valid(s.id));
    out += ",\"name\":";
    json_string::append_quoted(out, utf8::to_valid(s.name));
    out += ",\"tool\":";
    json_string::append_quoted(out, s.tool);
    out += ",\"cwd\":";
    json_string::append_quoted(out, utf8::to_valid(s.cwd));
    out += ",\"session_token\":";
    append_optional_text(out, s.session_token);
    out += ",\"saved_at\":";
    json_string::append_quoted(out, s.saved_at);
    out += ",\"file_path\":";
    append_optional_text(out, s.file_path);
    out += ",\"turn_count\":";
    out += s.turn_count ? std::to_string(*s.turn_count) : std::string("null");
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace vantreel::services::usage
