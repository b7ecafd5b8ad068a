#pragma once
// `install_local_engine`: installs a llama.cpp server build into <data>/llama-server. Per asset of
// the build (engine_asset_names) it ranks the download places, downloads into "temp" while
// hashing, checks the SHA-256 digest that the GitHub API gives for the asset (asked of the API's
// own origin; without a digest only the direct GitHub download is used), unpacks into
// "bin.new/<asset stem>", and at the end swaps "bin.new" in: bin -> bin.old, bin.new -> bin, and
// bin.old back when the second rename fails. Any failure before the swap leaves "bin" untouched
// and removes what the install made. One install at a time. Blocking.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "services/local_llm/archive_unpack.hpp"
#include "services/local_llm/download_state.hpp"
#include "services/local_llm/engine_names.hpp"
#include "services/local_llm/engine_releases.hpp"
#include "services/local_llm/engine_versions.hpp"
#include "services/local_llm/source_ranking.hpp"
#include "utils/result.hpp"

namespace vantreel::services::local_llm {

struct InstallOptions {
  StoreOrigins origins;
  ProbeSettings probes;
  std::chrono::milliseconds stall_after{30000};
  std::chrono::milliseconds poll{50};
  std::chrono::milliseconds progress_interval{250};
  UnpackLimits limits;
  EnginePlatform platform = running_engine_platform();
  std::filesystem::path versions_cache;  // "engine-versions.json"; the data folder's cache when empty
  // The folder renames of the swap (tests make one fail).
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)> rename =
      [](const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
        std::filesystem::rename(from, to, ec);
      };
};

// What the installer needs of the machine and the program, handed in by the caller.
struct InstallContext {
  std::filesystem::path data_dir;
  std::optional<std::string> gpu_name;  // the GPU on record; none when detection never found one
  std::function<std::optional<std::filesystem::path>()> find_llama_server;
  ProgressSink emit;
};

class EngineInstaller {
 public:
  EngineInstaller(DownloadState& state, InstallOptions options);

  // The command: dispatches on the runtime, installs llama-server and records an explicit pick.
  Result<void> install_local_engine(const std::string& runtime, const std::optional<std::string>& version,
                                    const std::optional<std::string>& cuda, const InstallContext& context);
  // The install itself; the installed executable's path, empty when it cannot be found.
  Result<std::string> install_llama_engine(const std::optional<std::string>& version,
                                           const std::optional<std::string>& cuda, const InstallContext& context);

  const EngineVersions& versions() const { return versions_; }
  const EngineReleases& releases() const { return releases_; }
  const InstallOptions& options() const { return options_; }

 private:
  Result<std::string> install_locked(const std::optional<std::string>& version, const std::optional<std::string>& cuda,
                                     const InstallContext& context);

  DownloadState* state_;
  InstallOptions options_;
  EngineVersions versions_;
  EngineReleases releases_;
  std::atomic<bool> busy_{false};
};

}  // namespace vantreel::services::local_llm
