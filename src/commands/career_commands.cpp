#include "commands/career_commands.hpp"

#include "ipc/reply.hpp"
#include "services/news/pulse.hpp"
#include "services/usage/heatmap.hpp"
#include "services/usage/session_listing.hpp"
#include "services/usage/store_size.hpp"
#include "utils/json_string.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::commands::career_commands {

namespace usage = services::usage;
namespace news = services::news;

Result<void> check_family(std::string_view family) {
  if (!usage::family_from_text(family)) return make_error(fmt::format("unknown family: {}", family));
  return {};
}

std::string family_history_job(const std::string& family, std::uint64_t offset, std::uint64_t limit) {
  auto code = usage::family_from_text(family);
  if (!code) return "[]";
  return usage::write_career_sessions(
      usage::list_family_sessions(*code, offset, limit, usage::StoreRoots::from_environment()));
}

std::string heatmap_job() {
  return usage::write_heatmap_points(usage::compute_heatmap(usage::StoreRoots::from_environment(),
                                                            platform::data_dir(), std::chrono::system_clock::now()));
}

std::string token_bytes_job() {
  return ipc::reply::number(usage::sum_session_store_bytes(usage::StoreRoots::from_environment()));
}

Result<std::string> pulse_save(const std::filesystem::path& data_dir, std::string_view lang,
                               const std::vector<records::NewsItem>& items) {
  auto saved = news::pulse_save(data_dir, lang, items, std::chrono::system_clock::now());
  if (!saved) return make_error(saved.error());
  return ipc::reply::number(*saved);
}

std::string pulse_load_all(const std::filesystem::path& data_dir, std::string_view lang) {
  return records::write_news_items(news::pulse_load_all(data_dir, lang, std::chrono::system_clock::now()));
}

std::string pulse_list_dates(const std::filesystem::path& data_dir, std::string_view lang) {
  std::string out = "[";
  for (const auto& [date, count] : news::pulse_list_dates(data_dir, lang)) {
    if (out.size() > 1) out += ',';
    out += '[';
    json_string::append_quoted(out, date);
    out += ',';
    out += std::to_string(count);
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace vantreel::commands::career_commands
