#include "utils/log_tail.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::log {

namespace {

// Only ASCII letters matter for the test below: no non-ASCII character lower-cases to any of
// the letters of "vantreel" or ".log", so an ASCII fold decides exactly as a full Unicode one.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_log_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  return lower.starts_with("vantreel") && lower.find(".log") != std::string::npos;
}

struct LogFile {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

// Appends the file's non-blank lines, last first, until `out` holds `wanted` entries.
void take_lines(std::string_view text, std::uint64_t wanted, std::vector<std::string>& out) {
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;  // a final line feed adds no empty line
  if (text.empty()) return;
  for (;;) {
    if (out.size() >= wanted) return;
    std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(begin, end - begin);
    // A carriage return before a line feed belongs to the line ending.
    if (!line.empty() && line.back() == '\r' && begin + line.size() < text.size()) line.remove_suffix(1);
    if (!utf8::is_blank(line)) out.emplace_back(line);
    if (nl == std::string_view::npos) return;
    end = nl;
  }
}

}  // namespace

Result<std::string> read_log_tail(const std::filesystem::path& log_dir, std::uint64_t lines) {
  std::error_code ec;
  if (!std::filesystem::exists(log_dir, ec) || ec) return std::string();

  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) return make_error(fmt::format("Failed to read log dir ({}): {}", platform::path_text(log_dir), ec.message()));

  std::vector<LogFile> files;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::directory_entry& entry = *it;
    if (!is_log_name(platform::path_text(entry.path().filename()))) continue;
    std::error_code mec;
    auto modified = entry.last_write_time(mec);
    if (mec) continue;
    files.push_back({entry.path(), modified});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const LogFile& a, const LogFile& b) { return a.modified > b.modified; });

  std::vector<std::string> collected;
  for (const LogFile& f : files) {
    if (collected.size() >= lines) break;
    auto text = read_file(f.path);
    if (!text || !utf8::is_valid(*text)) continue;
    take_lines(*text, lines, collected);
  }

  // Collected newest first; answered oldest first.
  std::string out;
  for (auto i = collected.rbegin(); i != collected.rend(); ++i) {
    if (i != collected.rbegin()) out += '\n';
    out += *i;
  }
  return out;
}

}  // namespace vantreel::log
