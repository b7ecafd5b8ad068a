// Usage statistics of other tools and the news archive.
#include "commands/career_commands.hpp"
#include "commands/groups.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::commands {

namespace {
namespace cc = commands::career_commands;
}  // namespace

void register_career_group(Registry& r) {
  // Each statistics command hands its whole job to the blocking pool and only waits for it.
  r.async("ai_career_heatmap", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto op = cc::run_job(call.runtime(), [] { return cc::heatmap_job(); }, cc::kHeatmapJoinFailed);
    co_return co_await std::move(op);
  });

  r.async("ai_career_token_bytes", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto op = cc::run_job(call.runtime(), [] { return cc::token_bytes_job(); }, cc::kTokenJoinFailed);
    co_return co_await std::move(op);
  });

  r.async("ai_career_family_history", args(arg::id("family"), arg::u64("offset"), arg::u64("limit")),
          [](Call& call, std::string family, std::uint64_t offset,
             std::uint64_t limit) -> Awaitable<Result<std::string>> {
            if (auto known = cc::check_family(family); !known) co_return make_error(known.error());
            auto job = [family = std::move(family), offset, limit] {
              return cc::family_history_job(family, offset, limit);
            };
            auto op = cc::run_job(call.runtime(), std::move(job), cc::kHistoryJoinFailed);
            co_return co_await std::move(op);
          });

  // The archive commands run on the window's thread, one at a time.
  r.sync("pulse_save", args(arg::id("lang"), arg::record<std::vector<records::NewsItem>>("items")),
         [](Call&, std::string lang, std::vector<records::NewsItem> items) {
           return cc::pulse_save(platform::data_dir(), lang, items);
         });
  r.sync("pulse_load_all", args(arg::id("lang")), [](Call&, std::string lang) -> Result<std::string> {
    return cc::pulse_load_all(platform::data_dir(), lang);
  });
  r.sync("pulse_list_dates", args(arg::id("lang")), [](Call&, std::string lang) -> Result<std::string> {
    return cc::pulse_list_dates(platform::data_dir(), lang);
  });
}

}  // namespace vantreel::commands
