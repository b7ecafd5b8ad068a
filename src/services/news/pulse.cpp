#include "services/news/pulse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "services/news/pulse_archive.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::news {

namespace fs = std::filesystem;
using records::NewsItem;

namespace {

constexpr std::string_view kLogTarget = "vantreel_core::services::news::pulse";
constexpr std::int64_t kFutureSlackSeconds = 300;
constexpr std::int64_t kDaySeconds = 86'400;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The number at text[pos, pos + n) when all of it is digits.
std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!digit(text[i])) return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

const std::string* non_empty(const std::optional<std::string>& v) { return v && !v->empty() ? &*v : nullptr; }

std::int64_t unix_now(std::chrono::system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// Reads a stored bucket for merging: its items, or none when there is no usable file. A file
// that exists but cannot be used is logged and moved aside, so replacing it loses nothing.
std::vector<NewsItem> stored_items_for_merge(const fs::path& path, std::int64_t now_seconds) {
  auto loaded = records::load_day_file(path);
  if (loaded.loaded()) return std::move(loaded.value.items);
  if (loaded.missing()) return {};
  if (loaded.state == records::LoadState::Unreadable) {
    log::warnf(kLogTarget, "[PulseArchive] {} read error: {}", platform::path_text(path), loaded.error);
  } else {
    log::warnf(kLogTarget, "[PulseArchive] {} parse error: {}", platform::path_text(path), loaded.error);
  }
  // A name not taken yet, so that a bucket moved aside earlier in the same second stays.
  const std::string stem = ".bad-" + std::to_string(now_seconds);
  fs::path aside = platform::with_suffix(path, stem);
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n)
    aside = platform::with_suffix(path, stem + "-" + std::to_string(n));
  fs::rename(path, aside, ec);
  if (ec) {
    log::warnf(kLogTarget, "[PulseArchive] could not move unreadable bucket {} aside: {}", platform::path_text(path), ec.message());
  } else {
    log::warnf(kLogTarget, "[PulseArchive] moved unreadable bucket {} aside to {}", platform::path_text(path), platform::path_text(aside));
  }
  return {};
}

// Stored items first, then the new ones; a repeated `url` replaces the earlier item whole, in
// its place.
std::vector<NewsItem> merge_by_url(std::vector<NewsItem> stored, const std::vector<const NewsItem*>& incoming) {
  std::vector<NewsItem> merged;
  std::unordered_map<std::string, std::size_t> index;
  auto put = [&](NewsItem item) {
    auto [it, fresh] = index.try_emplace(item.url, merged.size());
    if (fresh) {
      merged.push_back(std::move(item));
    } else {
      merged[it->second] = std::move(item);
    }
  };
  for (auto& item : stored) put(std::move(item));
  for (const NewsItem* item : incoming) put(*item);
  return merged;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view t) {
  auto year = digits_at(t, 0, 4), month = digits_at(t, 5, 2), day = digits_at(t, 8, 2);
  if (!year || !month || !day || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (t.size() < 11 || (t[10] != 'T' && t[10] != 't' && t[10] != ' ')) return std::nullopt;
  auto hour = digits_at(t, 11, 2), minute = digits_at(t, 14, 2), second = digits_at(t, 17, 2);
  if (!hour || !minute || !second || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t pos = 19;
  if (pos < t.size() && t[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < t.size() && digit(t[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= t.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    auto oh = digits_at(t, pos + 1, 2), om = digits_at(t, pos + 4, 2);
    if (!oh || !om || t[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (t[pos] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  // A leap second stands for the last second of its minute.
  int sec = std::min(*second, 59);
  std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return days * kDaySeconds + *hour * 3600 + *minute * 60 + sec - offset;
}

std::string local_date(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm = platform::local_time(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string pulse_item_time(const NewsItem& item, std::int64_t limit) {
  const std::string* published = non_empty(item.published_at);
  if (!published) return {};
  auto instant = parse_rfc3339_seconds(*published);
  if (!instant || *instant <= limit) return *published;
  if (const std::string* first = non_empty(item.first_seen_at)) return *first;
  if (const std::string* last = non_empty(item.last_seen_at)) return *last;
  return *published;
}

std::string pulse_bucket_date(const NewsItem& item, std::int64_t limit, std::string_view today) {
  std::string t = pulse_item_time(item, limit);
  if (t.empty()) {
    if (const std::string* first = non_empty(item.first_seen_at)) {
      t = *first;
    } else if (const std::string* last = non_empty(item.last_seen_at)) {
      t = *last;
    } else {
      return std::string(today);
    }
  }
  if (auto instant = parse_rfc3339_seconds(t)) return local_date(*instant);
  if (is_valid_bucket_date(t)) return t.substr(0, 10);
  return std::string(today);
}

void sort_items(std::vector<NewsItem>& items, std::int64_t limit) {
  std::vector<std::pair<std::string, NewsItem>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) {
    std::string key = pulse_item_time(item, limit);
    keyed.emplace_back(std::move(key), std::move(item));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  items.clear();
  for (auto& k : keyed) items.push_back(std::move(k.second));
}

Result<std::uint64_t> pulse_save(const fs::path& data_dir, std::string_view lang, const std::vector<NewsItem>& items,
                                 std::chrono::system_clock::time_point now) {
  if (items.empty()) return std::uint64_t{0};
  const std::int64_t now_seconds = unix_now(now);
  const std::string today = local_date(now_seconds);
  const std::int64_t limit = now_seconds + kFutureSlackSeconds;

  // Groups in the order their first item came; items keep their order within a group.
  std::vector<std::pair<std::string, std::vector<const NewsItem*>>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (const auto& item : items) {
    std::string date = pulse_bucket_date(item, limit, today);
    auto [it, fresh] = group_of.try_emplace(date, groups.size());
    if (fresh) groups.emplace_back(std::move(date), std::vector<const NewsItem*>{});
    groups[it->second].second.push_back(&item);
  }

  std::uint64_t total = 0;
  for (const auto& [date, group] : groups) {
    auto path = pulse_bucket_path(data_dir, date, lang);
    if (!path) {
      log::warnf(kLogTarget, "[PulseArchive] skipping malformed bucket: {}", date);
      continue;
    }
    std::vector<NewsItem> merged = merge_by_url(stored_items_for_merge(*path, now_seconds), group);
    sort_items(merged, limit);
    std::size_t count = merged.size();
    if (auto written = write_bucket(*path, date, lang, std::move(merged)); !written) return make_error(written.error());
    total += count;
  }
  return total;
}

std::vector<NewsItem> pulse_load_all(const fs::path& data_dir, std::string_view lang,
                                     std::chrono::system_clock::time_point now) {
  const std::string upper = local_date(unix_now(now) + kDaySeconds);
  std::vector<NewsItem> out;
  std::unordered_set<std::string> taken;
  for (const auto& date : list_pulse_buckets(data_dir, lang)) {
    if (date > upper) continue;
    auto path = pulse_bucket_path(data_dir, date, lang);
    if (!path) continue;
    auto loaded = records::load_day_file(*path);
    if (loaded.state == records::LoadState::Unparsable) {
      log::warnf(kLogTarget, "[PulseArchive] {} parse error: {}", platform::path_text(*path), loaded.error);
    }
    if (!loaded.loaded()) continue;
    for (auto& item : loaded.value.items) {
      if (taken.insert(item.url).second) out.push_back(std::move(item));
    }
  }
  sort_items(out, unix_now(now) + kFutureSlackSeconds);
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> pulse_list_dates(const fs::path& data_dir, std::string_view lang) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& date : list_pulse_buckets(data_dir, lang)) {
    auto path = pulse_bucket_path(data_dir, date, lang);
    if (!path) continue;
    auto meta = records::load_day_file_meta(*path);
    if (meta.loaded()) out.emplace_back(date, meta.value.item_count);
  }
  return out;
}

}  // namespace vantreel::services::news
