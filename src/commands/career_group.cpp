// Usage statistics of other tools and the news archive.
#include "commands/groups.hpp"

namespace vantreel::commands {

void register_career_group(Registry& r) {
  r.async_unavailable("ai_career_heatmap", args());
  r.async_unavailable("ai_career_token_bytes", args());
  r.async_unavailable("ai_career_family_history", args(arg::text("family"), arg::u64("offset"), arg::u64("limit")));
  r.sync_unavailable("pulse_save", args(arg::text("lang"), arg::array("items")));
  r.sync_unavailable("pulse_load_all", args(arg::text("lang")));
  r.sync_unavailable("pulse_list_dates", args(arg::text("lang")));
}

}  // namespace vantreel::commands
