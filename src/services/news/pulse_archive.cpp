#include "services/news/pulse_archive.hpp"

#include <algorithm>

#include "utils/fs.hpp"
#include "utils/platform/file_scan.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::news {

namespace fs = std::filesystem;

namespace {

bool is_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entry names of a folder as text; empty when it cannot be listed.
std::vector<std::string> list_names(const fs::path& folder) {
  std::vector<std::string> out = platform::folder_entry_names(folder);
  for (auto& name : out) name = utf8::to_valid(name);
  return out;
}

}  // namespace

fs::path pulse_dir(const fs::path& data_dir) { return data_dir / "pulse"; }

bool is_valid_bucket_date(std::string_view date) {
  if (date.size() < 10) return false;
  return is_digits(date.substr(0, 4)) && date[4] == '-' && is_digits(date.substr(5, 2)) && date[7] == '-' &&
         is_digits(date.substr(8, 2));
}

bool is_valid_feed_lang(std::string_view lang) {
  return std::all_of(lang.begin(), lang.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::optional<fs::path> pulse_bucket_path(const fs::path& data_dir, std::string_view date, std::string_view lang) {
  if (!is_valid_bucket_date(date) || !is_valid_feed_lang(lang)) return std::nullopt;
  std::string file = std::string(date.substr(8, 2)) + "_" + std::string(lang) + ".json";
  return pulse_dir(data_dir) / std::string(date.substr(0, 4)) / std::string(date.substr(5, 2)) / file;
}

std::vector<std::string> list_pulse_buckets(const fs::path& data_dir, std::string_view lang) {
  const std::string suffix = "_" + std::string(lang) + ".json";
  const fs::path root = pulse_dir(data_dir);
  std::vector<std::string> dates;
  for (const auto& year : list_names(root)) {
    if (year.size() != 4 || !is_digits(year)) continue;
    for (const auto& month : list_names(root / year)) {
      if (month.size() != 2 || !is_digits(month)) continue;
      for (const auto& file : list_names(root / year / month)) {
        if (!file.ends_with(suffix)) continue;
        std::string_view day = std::string_view(file).substr(0, file.size() - suffix.size());
        if (day.size() == 2 && is_digits(day)) dates.push_back(year + "-" + month + "-" + std::string(day));
      }
    }
  }
  std::sort(dates.begin(), dates.end(), std::greater<>());
  return dates;
}

Result<void> write_bucket(const fs::path& path, std::string_view date, std::string_view lang,
                          std::vector<records::NewsItem> items) {
  if (auto made = create_private_folders(path.parent_path()); !made) return make_error("mkdir failed: " + made.error());
  records::DayFile day;
  day.date = std::string(date.substr(0, 10));
  day.lang = std::string(lang);
  day.item_count = items.size();
  day.items = std::move(items);
  fs::path tmp = path;
  tmp.replace_extension("json.tmp");
  if (auto w = platform::write_whole_file(tmp, records::write_day_file(day)); !w) {
    platform::remove_file(tmp);
    return make_error("write tmp: " + w.error());
  }
  if (auto r = platform::rename_file(tmp, path); !r) {
    platform::remove_file(tmp);
    return make_error("rename: " + r.error());
  }
  return {};
}

}  // namespace vantreel::services::news
