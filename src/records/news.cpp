#include "records/news.hpp"

#include <nlohmann/json.hpp>

#include "records/file_name.hpp"

namespace vantreel::records {

// Positions 1 and 2 and 6 to 10 may be missing from the end of the array form, so those
// optional fields carry a default (unset).
const RecordSchema& RecordDef<NewsItem>::schema() {
  using N = NewsItem;
  static const RecordSchema s = Record<N>("NewsItem")
                                    .field("id", &N::id)
                                    .field("site_id", &N::site_id)
                                    .with_default()
                                    .omit_unset()
                                    .field("site_name", &N::site_name)
                                    .with_default()
                                    .omit_unset()
                                    .field("source", &N::source)
                                    .field("title", &N::title)
                                    .field("url", &N::url)
                                    .field("published_at", &N::published_at)
                                    .with_default()
                                    .field("first_seen_at", &N::first_seen_at)
                                    .with_default()
                                    .omit_unset()
                                    .field("last_seen_at", &N::last_seen_at)
                                    .with_default()
                                    .omit_unset()
                                    .field("title_zh", &N::title_zh)
                                    .with_default()
                                    .omit_unset()
                                    .field("title_en", &N::title_en)
                                    .with_default()
                                    .omit_unset()
                                    .build();
  return s;
}

const RecordSchema& RecordDef<DayFile>::schema() {
  static const RecordSchema s = Record<DayFile>("DayFile")
                                    .field("schema", &DayFile::schema, defaults_to(std::uint32_t{1}))
                                    .field("date", &DayFile::date)
                                    .field("lang", &DayFile::lang)
                                    .field_kind<UsizeKind>("item_count", &DayFile::item_count)
                                    .with_default()
                                    .field("items", &DayFile::items)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<DayFileMeta>::schema() {
  static const RecordSchema s = Record<DayFileMeta>("DayFileMeta")
                                    .field_kind<UsizeKind>("item_count", &DayFileMeta::item_count)
                                    .with_default()
                                    .build();
  return s;
}

Result<DayFile> read_day_file(std::string_view text) { return read_text<DayFile>(text); }
Result<DayFileMeta> read_day_file_meta(std::string_view text) { return read_text<DayFileMeta>(text); }
std::string write_day_file(const DayFile& day) { return write_compact(day); }

LoadResult<DayFile> load_day_file(const std::filesystem::path& path) {
  return load_file_with<DayFile>(path, read_day_file);
}
LoadResult<DayFileMeta> load_day_file_meta(const std::filesystem::path& path) {
  return load_file_with<DayFileMeta>(path, read_day_file_meta);
}

Result<std::vector<NewsItem>> read_news_items(const nlohmann::json& value) {
  return read_value<std::vector<NewsItem>>(value);
}
std::string write_news_items(const std::vector<NewsItem>& items) { return write_compact(items); }

Result<void> validate_news_lang(std::string_view lang) {
  return validate_file_name_component(lang, "news language");
}

}  // namespace vantreel::records
