#include "services/local_llm/download_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/local_llm/source_ranking.hpp"
#include "services/local_llm/store_names.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::local_llm {

std::string download_progress_json(const DownloadProgress& p) {
  nlohmann::ordered_json j;
  j["fileName"] = p.file_name;
  j["progress"] = p.progress;
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["status"] = p.status;
  if (p.shard) {
    j["shardIndex"] = p.shard->first;
    j["shardCount"] = p.shard->second;
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

DownloadRun::~DownloadRun() { state_->release(claims_); }

Result<std::shared_ptr<DownloadRun>> DownloadState::begin(const std::vector<std::string>& files,
                                                          std::vector<std::string> claims) {
  std::lock_guard lock(mutex_);
  for (const auto& c : claims)
    if (claimed_.count(c)) return make_error(fmt::format("Download already in progress: {}", c));
  claimed_.insert(claims.begin(), claims.end());
  std::shared_ptr<DownloadRun> run(new DownloadRun(*this, std::move(claims)));
  // Expired entries only: erasing never drops the last owner of a run.
  std::erase_if(runs_, [](const std::weak_ptr<DownloadRun>& w) { return w.expired(); });
  runs_.push_back(run);
  active_files_ = files;
  return run;
}

void DownloadState::release(const std::vector<std::string>& claims) {
  std::lock_guard lock(mutex_);
  for (const auto& c : claims) claimed_.erase(c);
}

// The runs in flight, taken under the lock and used after it: the last owner of a run may be the
// copy made here, and its release takes the lock again.
std::vector<std::shared_ptr<DownloadRun>> DownloadState::live_runs() {
  std::vector<std::shared_ptr<DownloadRun>> out;
  std::lock_guard lock(mutex_);
  for (auto& w : runs_)
    if (auto run = w.lock()) out.push_back(std::move(run));
  return out;
}

void DownloadState::pause_all() {
  for (auto& run : live_runs()) run->pause();
}

void DownloadState::cancel_all() {
  for (auto& run : live_runs()) run->cancel();
}

std::optional<std::vector<std::string>> DownloadState::active_files() const {
  std::lock_guard lock(mutex_);
  return active_files_;
}

void DownloadState::clear_active_files() {
  std::lock_guard lock(mutex_);
  active_files_.reset();
}

DownloadState& process_download_state() {
  static DownloadState state;
  return state;
}

void pause_downloads(DownloadState& state) {
  state.pause_all();
  log::info(kStoreLogTarget, "[ModelStore] Download paused");
}

void cancel_downloads(DownloadState& state, const std::optional<std::vector<std::string>>& files,
                      const std::filesystem::path& download_dir, const ProgressSink& emit) {
  state.cancel_all();
  std::optional<std::vector<std::string>> names = files ? files : state.active_files();
  if (names) {
    for (const auto& name : *names) {
      auto temp = temp_file_in(download_dir, name);
      if (!temp) continue;  // nothing outside the download folder is ever deleted
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status(*temp, ec))) continue;
      std::filesystem::remove(*temp, ec);
      log::infof(kStoreLogTarget, "[ModelStore] Cleaned temp file: {}", platform::path_text(*temp));
    }
    if (!names->empty() && emit) emit(DownloadProgress{last_component(names->front()), 0, 0, 0, "cancelled", {}});
  }
  state.clear_active_files();
  log::info(kStoreLogTarget, "[ModelStore] Download cancelled");
}

}  // namespace vantreel::services::local_llm
