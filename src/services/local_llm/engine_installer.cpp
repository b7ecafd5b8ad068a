#include "services/local_llm/engine_installer.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <memory>

#include "services/local_llm/launch_command.hpp"
#include "services/local_llm/store_catalogue.hpp"
#include "services/local_llm/store_http.hpp"
#include "services/local_llm/store_names.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/path_lookup.hpp"

namespace vantreel::services::local_llm {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEngineName = "llama-server";
constexpr std::string_view kCancelled = "Download cancelled";

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::string hex_of(const unsigned char* bytes, unsigned n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

// The asset the release really holds for a wanted name: the same name, or on Linux the same
// build under the other archive form (".zip" / ".tar.gz").
const ReleaseAsset* find_asset(const std::vector<ReleaseAsset>& assets, const std::string& wanted) {
  for (const auto& a : assets)
    if (a.name == wanted) return &a;
  auto want = parse_linux_asset_name(wanted);
  if (!want) return nullptr;
  for (const auto& a : assets)
    if (parse_linux_asset_name(a.name) == want) return &a;
  return nullptr;
}

// When the asset folder holds llama-server deeper down (archives built as build/bin/...), that
// folder becomes the asset folder, so the server sits where the launcher looks (under the
// executable's name the launcher looks for: llama-server.exe on Windows).
// The folder is found first and moved once the listing is closed: Windows refuses to move a
// folder while a listing holds it open.
std::optional<fs::path> server_holder(const fs::path& dest) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dest, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it.depth() > 4) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().filename() == std::string(kLlamaServerExe) && it->is_regular_file(ec)) return it->path().parent_path();
  }
  return std::nullopt;
}

void lift_server_folder(const fs::path& dest) {
  std::error_code ec;
  if (fs::exists(dest / std::string(kLlamaServerExe), ec)) return;
  auto holder = server_holder(dest);
  if (!holder) return;
  fs::path lifted = dest;
  lifted += ".lift";
  fs::rename(*holder, lifted, ec);
  if (ec) return;
  remove_tree(dest);
  fs::rename(lifted, dest, ec);
}

// vLLM and SGLang are Python packages: the program starts them but never installs them.
std::string python_runtime_refusal(const std::string& runtime) {
#ifdef _WIN32
  return fmt::format("{} is only supported on Linux", runtime);
#else
  return fmt::format("{} is not installed by this program; install it with: python3 -m pip install {}", runtime, runtime);
#endif
}

}  // namespace

EngineInstaller::EngineInstaller(DownloadState& state, InstallOptions options)
    : state_(&state),
      options_(std::move(options)),
      versions_(options_.origins,
                options_.versions_cache.empty() ? store_cache_file("engine-versions.json") : options_.versions_cache),
      releases_(options_.origins) {}

Result<void> EngineInstaller::install_local_engine(const std::string& runtime, const std::optional<std::string>& version,
                                                   const std::optional<std::string>& cuda,
                                                   const InstallContext& context) {
  if (runtime == "vllm" || runtime == "sglang") return make_error(python_runtime_refusal(runtime));
  if (runtime != kEngineName) return make_error(fmt::format("Unknown runtime: {}", runtime));
  auto installed = install_llama_engine(version, cuda, context);
  if (!installed) return make_error(installed.error());
  if (version && cuda) versions_.persist_installed_engine(std::string(kEngineName), *version, *cuda);
  return {};
}

Result<std::string> EngineInstaller::install_llama_engine(const std::optional<std::string>& version,
                                                          const std::optional<std::string>& cuda,
                                                          const InstallContext& context) {
  if (busy_.exchange(true)) return make_error("An engine installation is already running");
  auto result = install_locked(version, cuda, context);
  busy_.store(false);
  return result;
}

Result<std::string> EngineInstaller::install_locked(const std::optional<std::string>& version,
                                                    const std::optional<std::string>& cuda,
                                                    const InstallContext& context) {
  const bool windows = options_.platform == EnginePlatform::Windows;
  auto send = [&](std::uint32_t percent, std::uint64_t done, std::uint64_t total, std::string_view status) {
    if (context.emit) context.emit(DownloadProgress{std::string(kEngineName), percent, done, total, std::string(status), {}});
  };

  // Versions.
  auto map = versions_.latest();
  auto entry = map.find(std::string(kEngineName));
  std::string tag = version ? *version : entry != map.end() ? entry->second.version : std::string(kDefaultLlamaTag);
  std::string cuda_version = cuda                                                   ? *cuda
                             : entry != map.end() && entry->second.cuda_version ? *entry->second.cuda_version
                                                                                 : std::string(kDefaultCuda);
  if (!is_release_tag(tag)) return make_error(fmt::format("Invalid build tag: {}", tag));
  // The CUDA version only names Windows assets; the Linux builds take none.
  if ((windows || !cuda_version.empty()) && !is_cuda_version(cuda_version))
    return make_error(fmt::format("Invalid CUDA version: {}", cuda_version));
  log::infof(kStoreLogTarget, "[LlamaDownloader] Using version={}, cuda={}", tag, cuda_version);

  // GPU and assets.
  std::string vendor = context.gpu_name ? classify_gpu_vendor(*context.gpu_name) : "none";
  log::infof(kStoreLogTarget, "[LlamaDownloader] GPU vendor: {}, has_nvidia={}, has_amd={}",
             context.gpu_name.value_or("none"), vendor == "nvidia", vendor == "amd");
  std::vector<std::string> assets = engine_asset_names(options_.platform, vendor, tag, cuda_version);
  auto listed = releases_.assets_of(tag);
  std::map<std::string, std::string> digests;
  if (listed)
    for (auto& name : assets)
      if (const ReleaseAsset* a = find_asset(*listed, name)) {
        name = a->name;
        if (a->sha256) digests[name] = *a->sha256;
      }

  // Folders and the run.
  const fs::path root = context.data_dir / std::string(kEngineName);
  const fs::path bin = root / "bin", staging = root / "bin.new", temp = root / "temp", old = root / "bin.old";
  auto begun = state_->begin({std::string(kEngineName)}, {platform::path_text(fs::absolute(root).lexically_normal())});
  if (!begun) return make_error(begun.error());
  std::shared_ptr<DownloadRun> run = std::move(*begun);
  auto fail = [&](std::string text) -> Result<std::string> {
    remove_tree(temp);
    remove_tree(staging);
    state_->clear_active_files();
    return make_error(std::move(text));
  };
  remove_tree(staging);
  // A failure shows in the first file written there.
  std::error_code ec;
  for (const fs::path& folder : {staging, temp})
    if (auto made = create_private_folders(folder); !made)
      log::warnf(kStoreLogTarget, "[LlamaDownloader] {}", made.error());

  const auto all_bases = engine_asset_urls(options_.origins, tag);
  const std::size_t n = assets.size();
  bool holds_server = false;  // one of the assets unpacked with the server where the launcher looks
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& asset = assets[i];
    if (run->cancelled()) return fail(std::string(kCancelled));
    const fs::path file = temp / asset;
    send(0, 0, 0, "speed_test");
    auto digest = digests.find(asset);
    std::vector<std::string> bases = all_bases;
    if (digest == digests.end()) {
      log::warnf(kStoreLogTarget,
                 "[LlamaDownloader] The GitHub API gives no SHA-256 digest for {}: only the direct download is used", asset);
      bases.resize(1);
    }
    auto mirrors = rank_engine_mirrors(bases, asset, options_.probes);
    if (mirrors.empty()) {
      send(0, 0, 0, "error");
      return fail("All download mirrors unreachable");
    }
    bool done = false;
    for (const auto& mirror : mirrors) {
      if (run->cancelled()) break;
      log::infof(kStoreLogTarget, "[LlamaDownloader] Downloading via {}: {}", mirror.label, mirror.url);
      auto got = [&]() -> Result<void> {
        GetRequest request;
        request.url = mirror.url;
        request.headers = {fmt::format("User-Agent: {}", kDownloadUserAgent)};
        request.max_redirects = 10;
        request.stall_after = options_.stall_after;
        request.ca_file = options_.probes.ca_file;
        StreamedGet get(std::move(request));
        std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
        if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return make_error("cannot hash the download");
        std::optional<std::string> refusal;
        platform::AppendFile out;
        std::uint64_t total = 0, downloaded = 0;
        auto last = Clock::now();
        get.on_head = [&](const ResponseHead& head) {
          if (head.status < 200 || head.status > 299) {
            refusal = fmt::format("HTTP {}", head.status);
            return false;
          }
          total = head.content_length.value_or(0);
          std::error_code rec;
          fs::remove(file, rec);
          auto opened = platform::AppendFile::open(file);
          if (!opened) {
            refusal = fmt::format("File open error: {}", opened.error());
            return false;
          }
          out = std::move(*opened);
          return true;
        };
        get.on_data = [&](std::string_view piece) {
          if (!out.append(piece)) {
            refusal = fmt::format("Write error: {}", platform::errno_text(errno));
            return false;
          }
          EVP_DigestUpdate(md.get(), piece.data(), piece.size());
          downloaded += piece.size();
          if (auto now = Clock::now(); now - last >= options_.progress_interval) {
            double part = total ? static_cast<double>(downloaded) / static_cast<double>(total) : 0.0;
            double p = std::trunc((part + static_cast<double>(i)) / static_cast<double>(n) * 100.0);
            send(p <= 0 ? 0u : p >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(p), downloaded, total,
                 "downloading");
            last = now;
          }
          return true;
        };
        get.should_stop = [&] { return run->cancelled(); };
        GetOutcome o = run_get(get, options_.poll);
        out.close();
        if (run->cancelled()) return make_error(std::string(kCancelled));
        if (refusal) return make_error(*refusal);
        if (o.end == GetEnd::Stalled) return make_error(fmt::format("Stalled: {}", o.error));
        if (o.end != GetEnd::Complete)
          return make_error(o.head_seen ? fmt::format("Stream error: {}", o.error) : o.error);
        if (total && downloaded != total) return make_error(fmt::format("Stream error: {} of {} bytes arrived", downloaded, total));
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(md.get(), bytes, &len);
        if (digest != digests.end() && hex_of(bytes, len) != digest->second)
          return make_error(fmt::format("SHA-256 mismatch: the GitHub API names {}", digest->second));
        return {};
      }();
      if (got) {
        done = true;
        break;
      }
      log::warnf(kStoreLogTarget, "[LlamaDownloader] {} failed: {}", mirror.label, got.error());
      fs::remove(file, ec);
      if (run->cancelled()) break;
    }
    if (run->cancelled()) return fail(std::string(kCancelled));
    if (!done) {
      send(0, 0, 0, "error");
      return fail("All download mirrors failed");
    }

    // Unpack.
    log::infof(kStoreLogTarget, "[LlamaDownloader] Extracting: {}", asset);
    const fs::path dest = staging / asset_stem(asset);
    if (auto unpacked = unpack_archive(file, dest, options_.limits); !unpacked)
      return fail(fmt::format("Extract failed: {}", unpacked.error()));
    lift_server_folder(dest);
    holds_server = holds_server || fs::is_regular_file(dest / std::string(kLlamaServerExe), ec);
    fs::remove(file, ec);
  }
  // A release that unpacked without the server would replace a working build with nothing.
  if (!holds_server) return fail(fmt::format("Extract failed: the release holds no {}", kLlamaServerExe));

  // Swap: the old build stays until the new one is in place.
  remove_tree(old);
  bool had_bin = fs::exists(bin, ec);
  if (had_bin) {
    options_.rename(bin, old, ec);
    if (ec) return fail(fmt::format("Failed to finalize install: {}", ec.message()));
  }
  options_.rename(staging, bin, ec);
  if (ec) {
    std::string why = ec.message();
    if (had_bin) fs::rename(old, bin, ec);  // the old build back in place
    return fail(fmt::format("Failed to finalize install: {}", why));
  }
  remove_tree(old);

  remove_tree(temp);
  send(100, 0, 0, "completed");
  state_->clear_active_files();
  auto server = context.find_llama_server ? context.find_llama_server() : std::nullopt;
  std::string path = server ? platform::utf8_lossy(platform::path_text(*server)) : std::string();
  log::infof(kStoreLogTarget, "[LlamaDownloader] Installation complete: {}", path);
  return path;
}

}  // namespace vantreel::services::local_llm
