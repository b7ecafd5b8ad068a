#pragma once
// What the model downloads and the engine installer share: the "download-progress" payload, the
// runs in flight and the names the latest start registered.
//
// Every start gets a run of its own. `pause_download` and `cancel_download` mark the runs in
// flight at that moment; a later start is a new run and never picks up an earlier pause or cancel,
// nor does it revive a paused or cancelled run. A run claims the files it writes (final paths, or
// the engine folder): a second start that needs one of them while the first is in flight is
// refused. A run releases its claims when the last owner lets it go. Thread-safe; the mutex is
// held only while a list is read or replaced.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::services::local_llm {

struct DownloadProgress {
  std::string file_name;
  std::uint32_t progress = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::string status;  // "speed_test", "downloading", "paused", "error", "completed", "cancelled"
  std::optional<std::pair<std::uint32_t, std::uint32_t>> shard;  // (1-based index, count)
};

// {"fileName":..,"progress":..,"downloaded":..,"total":..,"status":..[,"shardIndex":..,"shardCount":..]}
std::string download_progress_json(const DownloadProgress& p);

using ProgressSink = std::function<void(const DownloadProgress&)>;

class DownloadState;

class DownloadRun {
 public:
  ~DownloadRun();
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  bool paused() const { return paused_.load(); }
  bool cancelled() const { return cancelled_.load(); }
  bool stopped() const { return paused() || cancelled(); }
  void pause() { paused_.store(true); }
  void cancel() { cancelled_.store(true); }

 private:
  friend class DownloadState;
  DownloadRun(DownloadState& state, std::vector<std::string> claims) : state_(&state), claims_(std::move(claims)) {}

  DownloadState* state_;
  std::vector<std::string> claims_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> cancelled_{false};
};

class DownloadState {
 public:
  // A new run that claims `claims` and registers `files` as the active names. Refused with
  // "Download already in progress: {claim}" when a run in flight holds one of the claims.
  Result<std::shared_ptr<DownloadRun>> begin(const std::vector<std::string>& files, std::vector<std::string> claims);

  void pause_all();
  void cancel_all();

  std::optional<std::vector<std::string>> active_files() const;
  void clear_active_files();

 private:
  friend class DownloadRun;
  void release(const std::vector<std::string>& claims);
  std::vector<std::shared_ptr<DownloadRun>> live_runs();

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<DownloadRun>> runs_;
  std::set<std::string> claimed_;
  std::optional<std::vector<std::string>> active_files_;
};

// The one state of the process.
DownloadState& process_download_state();

// `pause_download`: marks every run in flight as paused.
void pause_downloads(DownloadState& state);
// `cancel_download`: marks every run in flight as cancelled, deletes the temporary files of
// `files` (the registered names when null) in `download_dir` only, sends "cancelled" for the first
// name and clears the registered names.
void cancel_downloads(DownloadState& state, const std::optional<std::vector<std::string>>& files,
                      const std::filesystem::path& download_dir, const ProgressSink& emit);

}  // namespace vantreel::services::local_llm
