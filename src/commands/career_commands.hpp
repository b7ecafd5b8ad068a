#pragma once
// The bodies of the usage statistics commands and of the news archive commands. The statistics
// walk other tools' stores on the blocking pool; a job that is lost (it threw) fails the call with
// its command's "task join failed" text. The archive commands run where they are called.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "records/news.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::commands::career_commands {

inline constexpr std::string_view kHistoryJoinFailed = "history task join failed: {}";
inline constexpr std::string_view kHeatmapJoinFailed = "heatmap task join failed: {}";
inline constexpr std::string_view kTokenJoinFailed = "token estimate task join failed: {}";

// Runs `job` (answering the reply text) on the blocking pool and waits for it.
template <class Job>
Awaitable<Result<std::string>> run_job(Runtime& runtime, Job job, std::string_view join_failed) {
  std::string failure;
  try {
    auto op = runtime.run_blocking(std::move(job));
    co_return co_await std::move(op);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return make_error(fmt::format(fmt::runtime(join_failed), failure));
}

// Checks the family before any store is touched ("unknown family: {}").
Result<void> check_family(std::string_view family);

// The jobs, for the blocking pool; each reads the live environment and clock.
std::string family_history_job(const std::string& family, std::uint64_t offset, std::uint64_t limit);
std::string heatmap_job();
std::string token_bytes_job();

Result<std::string> pulse_save(const std::filesystem::path& data_dir, std::string_view lang,
                               const std::vector<records::NewsItem>& items);
std::string pulse_load_all(const std::filesystem::path& data_dir, std::string_view lang);
std::string pulse_list_dates(const std::filesystem::path& data_dir, std::string_view lang);

}  // namespace vantreel::commands::career_commands
