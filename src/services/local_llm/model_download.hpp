#pragma once
// `download_model`: fetches the shards of one model into the download folder, one after another,
// each from the fastest source that works. A shard is written to "<name>.downloading" beside its
// final name and resumed from there with a Range request; it becomes the final file only when
// every announced byte arrived in order:
// - a 206 must continue exactly at the temporary file's size, else the attempt fails and the
//   temporary file stays as it was;
// - a 416 whose Content-Range "*/N" equals the temporary file's size completes the shard; a
//   temporary file longer than N is started over;
// - a body shorter than announced, a cut or a stall fails the attempt and keeps what arrived.
// - the final size must be the one the store lists for the file (X-Linked-Size on its answer
//   before the redirect), and its SHA-256 the one the store gives (X-Linked-Etag), when it does;
//   otherwise the temporary file stays and the error says which check failed.
// A finished shard is never replaced by a partial one. Blocking: run it on the blocking pool.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "services/local_llm/download_state.hpp"
#include "services/local_llm/source_ranking.hpp"
#include "services/local_llm/store_origins.hpp"
#include "utils/result.hpp"

namespace vantreel::services::local_llm {

struct DownloadOptions {
  StoreOrigins origins;
  ProbeSettings probes;
  std::chrono::milliseconds stall_after{30000};     // a transfer below 1 byte/s this long fails
  std::chrono::milliseconds poll{50};               // how often pause and cancel are looked at
  std::chrono::milliseconds progress_interval{250}; // least gap between "downloading" events
};

class ModelDownloader {
 public:
  explicit ModelDownloader(DownloadState& state, DownloadOptions options = {})
      : state_(&state), options_(std::move(options)) {}

  // The first shard's final path, or the error text of the command.
  Result<std::string> download(const std::filesystem::path& download_dir, const std::string& repo,
                               const std::vector<std::string>& files, const ProgressSink& emit) const;

  const DownloadOptions& options() const { return options_; }

 private:
  DownloadState* state_;
  DownloadOptions options_;
};

}  // namespace vantreel::services::local_llm
