#pragma once
// The news archive: one day file per calendar day and language holding the items seen that day.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "records/codec.hpp"
#include "records/load_result.hpp"
#include "utils/result.hpp"

namespace vantreel::records {

struct NewsItem {
  std::string id;
  std::optional<std::string> site_id;
  std::optional<std::string> site_name;
  std::string source;
  std::string title;
  std::string url;
  std::optional<std::string> published_at;  // RFC 3339, kept as text
  std::optional<std::string> first_seen_at;
  std::optional<std::string> last_seen_at;
  std::optional<std::string> title_zh;
  std::optional<std::string> title_en;

  bool operator==(const NewsItem&) const = default;
};

struct DayFile {
  std::uint32_t schema = 1;
  std::string date;  // YYYY-MM-DD
  std::string lang;
  std::uint64_t item_count = 0;
  std::vector<NewsItem> items;

  bool operator==(const DayFile&) const = default;
};

// A day file read for its stored item count only; the items are not looked at.
struct DayFileMeta {
  std::uint64_t item_count = 0;

  bool operator==(const DayFileMeta&) const = default;
};

template <>
struct RecordDef<NewsItem> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<DayFile> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<DayFileMeta> {
  static const RecordSchema& schema();
};

// Day files: read from their whole text, written compact.
Result<DayFile> read_day_file(std::string_view text);
Result<DayFileMeta> read_day_file_meta(std::string_view text);
std::string write_day_file(const DayFile& day);
LoadResult<DayFile> load_day_file(const std::filesystem::path& path);
LoadResult<DayFileMeta> load_day_file_meta(const std::filesystem::path& path);

// The `items` argument of the archive's save command (an already parsed value).
Result<std::vector<NewsItem>> read_news_items(const nlohmann::json& value);
// A compact array of items (the reply of the archive's load command).
std::string write_news_items(const std::vector<NewsItem>& items);

// The language code names the day file ("{day}_{lang}.json"); it comes from the front end and
// must be a plain file-name part.
Result<void> validate_news_lang(std::string_view lang);

}  // namespace vantreel::records
