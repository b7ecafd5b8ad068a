#pragma once
// The news archive on disk: one compact day file per calendar day and feed language,
// pulse/YYYY/MM/DD_L.json in the data folder. A bucket is replaced through "DD_L.json.tmp" and
// a rename, so a reader never sees half a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/news.hpp"
#include "utils/result.hpp"

namespace vantreel::services::news {

// data folder / "pulse"; creates nothing.
std::filesystem::path pulse_dir(const std::filesystem::path& data_dir);

// A date is valid when its first ten bytes read DDDD-DD-DD (digits; month and day unchecked);
// a language when it is ASCII letters only (the empty text included).
bool is_valid_bucket_date(std::string_view date);
bool is_valid_feed_lang(std::string_view lang);

// pulse/YYYY/MM/DD_L.json from the first ten bytes of `date`; none for an invalid date or
// language.
std::optional<std::filesystem::path> pulse_bucket_path(const std::filesystem::path& data_dir, std::string_view date,
                                                       std::string_view lang);

// The dates (YYYY-MM-DD) of the language's bucket files on disk, newest first. Folders must be
// named by exactly four and two digits, files by two digits and "_L.json" (byte for byte).
std::vector<std::string> list_pulse_buckets(const std::filesystem::path& data_dir, std::string_view lang);

// Writes the bucket (schema 1, item_count = items.size()) through its temporary file. Errors:
// "mkdir failed: {}", "write tmp: {}", "rename: {}"; a temporary file left by a failure is removed.
Result<void> write_bucket(const std::filesystem::path& path, std::string_view date, std::string_view lang,
                          std::vector<records::NewsItem> items);

}  // namespace vantreel::services::news
