#pragma once
// Filing news items into day buckets and reading them back. An item's identity is its `url`;
// its time text (`pulse_item_time`) orders items and, with fallbacks, picks its day. Dates are
// local calendar dates of the machine's time zone (TZ honoured).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/news.hpp"
#include "utils/result.hpp"

namespace vantreel::services::news {

// The instant of an RFC 3339 date-time text ("2025-06-07T10:00:00.5+08:00"), whole seconds
// since the epoch with the fraction dropped; none when the whole text is not one.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

// YYYY-MM-DD of an instant in the local time zone.
std::string local_date(std::int64_t unix_seconds);

// `published_at`, unless it lies after `limit` (now + 300 s): then `first_seen_at`, else
// `last_seen_at` (non-empty ones), else `published_at`. Empty when there is no `published_at`.
std::string pulse_item_time(const records::NewsItem& item, std::int64_t limit);

// The bucket date an item is filed under.
std::string pulse_bucket_date(const records::NewsItem& item, std::int64_t limit, std::string_view today);

// Newest time text first (byte order, descending; stable); empty time texts last.
void sort_items(std::vector<records::NewsItem>& items, std::int64_t limit);

// Files the items under their days, merging each day with its stored bucket by `url` (a later
// item replaces an earlier one whole). Answers the number of items in the buckets written. A
// stored bucket that cannot be read or parsed is moved aside ("DD_L.json.bad-<unix time>", with
// "-1", "-2", ... when that name is taken) first and the move is logged.
Result<std::uint64_t> pulse_save(const std::filesystem::path& data_dir, std::string_view lang,
                                 const std::vector<records::NewsItem>& items, std::chrono::system_clock::time_point now);

// Every item of the language from buckets dated up to tomorrow, newest bucket winning on `url`.
std::vector<records::NewsItem> pulse_load_all(const std::filesystem::path& data_dir, std::string_view lang,
                                              std::chrono::system_clock::time_point now);

// (date, stored item_count) per readable bucket, newest first.
std::vector<std::pair<std::string, std::uint64_t>> pulse_list_dates(const std::filesystem::path& data_dir,
                                                                   std::string_view lang);

}  // namespace vantreel::services::news
