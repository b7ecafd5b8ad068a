#include "services/local_llm/model_download.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <optional>

#include "services/local_llm/store_http.hpp"
#include "services/local_llm/store_names.hpp"
#include "utils/hex.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::local_llm {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ShardPosition = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::string_view kCancelled = "Download cancelled";
constexpr std::string_view kPaused = "Download paused";

std::uint32_t percent_of(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  double p = std::trunc(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return p >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(p);
}

// "bytes A-B/N" (N may be "*") or "bytes */N".
struct ContentRange {
  std::optional<std::uint64_t> first;  // none for "*/N"
  std::optional<std::uint64_t> total;
};

std::optional<std::uint64_t> digits(std::string_view t) {
  if (t.empty() || t.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<ContentRange> parse_content_range(std::string_view v) {
  if (v.rfind("bytes ", 0) != 0) return std::nullopt;
  v.remove_prefix(6);
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = v.substr(0, slash), total = v.substr(slash + 1);
  ContentRange out;
  if (total != "*") {
    out.total = digits(total);
    if (!out.total) return std::nullopt;
  }
  if (range == "*") return out;
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  out.first = digits(range.substr(0, dash));
  auto last = digits(range.substr(dash + 1));
  if (!out.first || !last || *last < *out.first) return std::nullopt;
  return out;
}

std::uint64_t size_or_zero(const fs::path& p) { return platform::regular_file_size(p).value_or(0); }

struct Shard {
  std::string file;  // as passed
  fs::path final_path;
  fs::path temp_path;
  ShardPosition position;
};

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The SHA-256 of a file in lower-case hex, read in pieces.
Result<std::string> file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open the file");
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return make_error("cannot hash");
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return make_error("read error");
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), bytes, &len);
  return hex::lower({reinterpret_cast<const char*>(bytes), len});
}

// One attempt of one shard on one source; what the download loop needs of it.
class Attempt {
 public:
  Attempt(const DownloadOptions& options, DownloadRun& run, const ProgressSink& emit, std::string display,
          std::uint64_t bytes_before, const DownloadSource& source, const Shard& shard)
      : options_(options), run_(run), emit_(emit), display_(std::move(display)), before_(bytes_before),
        source_(source), shard_(shard) {}

  // The shard's size once it is the final file.
  Result<std::uint64_t> run() {
    // A second round only follows a 416 for a temporary file longer than the resource.
    for (int round = 0; round < 2; ++round) {
      auto r = one_request();
      if (!restart_) return r;
      std::error_code ec;
      fs::remove(shard_.temp_path, ec);
      restart_ = false;
    }
    return make_error(fmt::format("[{}] HTTP 416", source_.label));
  }

 private:
  void send(std::uint32_t percent, std::string_view status) const {
    if (emit_)
      emit_(DownloadProgress{display_, percent, before_ + received_, before_ + expected_, std::string(status),
                             shard_.position});
  }

  // Decides from the head where the body goes; false refuses the answer.
  bool take_head(const ResponseHead& head) {
    const std::string& label = source_.label;
    linked_size_ = head.linked_size;
    linked_sha256_ = head.linked_sha256;
    if (head.status == 416) {
      auto cr = head.content_range ? parse_content_range(*head.content_range) : std::nullopt;
      if (cr && !cr->first && cr->total && *cr->total == existing_ && existing_ > 0) {
        complete_on_disk_ = true;
      } else if (cr && !cr->first && cr->total && *cr->total < existing_) {
        restart_ = true;
      } else {
        refusal_ = fmt::format("[{}] HTTP 416", label);
      }
      return false;
    }
    if (head.status == 200) {
      offset_ = 0;
      known_total_ = head.content_length.has_value();
      expected_ = head.content_length.value_or(0);
    } else if (head.status == 206 && existing_ > 0) {
      auto cr = head.content_range ? parse_content_range(*head.content_range) : std::nullopt;
      if (!cr || !cr->first || *cr->first != existing_) {
        refusal_ = fmt::format("[{}] Content-Range {} does not continue the {} bytes on disk", label,
                               head.content_range.value_or("(none)"), existing_);
        return false;
      }
      offset_ = existing_;
      known_total_ = cr->total.has_value() || head.content_length.has_value();
      expected_ = cr->total ? *cr->total : offset_ + head.content_length.value_or(0);
    } else {
      refusal_ = fmt::format("[{}] HTTP {}", label, head.status);
      return false;
    }
    if (known_total_ && linked_size_ && expected_ != *linked_size_) {
      refusal_ = fmt::format("[{}] the source announces {} bytes, the store lists {} for this file", label, expected_,
                             *linked_size_);
      return false;
    }
    if (offset_ == 0) {
      std::error_code ec;
      fs::remove(shard_.temp_path, ec);  // truncate: start the file afresh
    }
    auto opened = platform::AppendFile::open(shard_.temp_path);
    if (!opened) {
      refusal_ = fmt::format("File open error: {}", opened.error());
      return false;
    }
    file_ = std::move(*opened);
    if (file_.initial_size() != offset_) {  // the file changed under us
      refusal_ = fmt::format("[{}] the temporary file changed during the request", label);
      return false;
    }
    received_ = offset_;
    last_event_ = Clock::now();
    return true;
  }

  bool take_data(std::string_view piece) {
    if (known_total_ && received_ + piece.size() > expected_) {
      refusal_ = fmt::format("[{}] more bytes than announced ({})", source_.label, expected_);
      return false;
    }
    if (!file_.append(piece)) {
      refusal_ = fmt::format("Write error: {}", platform::errno_text(errno));
      return false;
    }
    received_ += piece.size();
    if (auto now = Clock::now(); now - last_event_ >= options_.progress_interval) {
      send(percent_of(received_, expected_), "downloading");
      last_event_ = now;
    }
    return true;
  }

  Result<std::uint64_t> one_request() {
    const std::string& label = source_.label;
    existing_ = size_or_zero(shard_.temp_path);
    if (existing_ > 0) log::infof(kStoreLogTarget, "[ModelStore] [{}] Resume mode, {} bytes already downloaded", label, existing_);
    GetRequest request;
    request.url = source_.url;
    request.headers = {fmt::format("User-Agent: {}", kDownloadUserAgent)};
    if (existing_ > 0) request.headers.push_back(fmt::format("Range: bytes={}-", existing_));
    request.max_redirects = 10;
    request.stall_after = options_.stall_after;
    request.ca_file = options_.probes.ca_file;
    StreamedGet get(std::move(request));
    get.on_head = [this](const ResponseHead& h) { return take_head(h); };
    get.on_data = [this](std::string_view piece) { return take_data(piece); };
    get.should_stop = [this] { return run_.stopped(); };
    GetOutcome o = run_get(get, options_.poll);
    file_.close();

    if (complete_on_disk_) return finish(existing_);
    if (restart_) return make_error("restart");
    if (run_.cancelled()) return make_error(std::string(kCancelled));
    if (run_.paused()) {
      send(0, "paused");
      return make_error(std::string(kPaused));
    }
    if (refusal_) return make_error(*refusal_);
    switch (o.end) {
      case GetEnd::Complete:
        break;
      case GetEnd::Short:
        return make_error(fmt::format("[{}] Stream error: {} ({} of {} bytes)", label, o.error, received_, expected_));
      case GetEnd::Stalled:
        return make_error(fmt::format("[{}] Stalled: {}", label, o.error));
      case GetEnd::Stopped:
        return make_error(fmt::format("[{}] stopped", label));
      case GetEnd::TimedOut:
      case GetEnd::Failed:
        if (!o.head_seen) return make_error(fmt::format("[{}] {}", label, o.error));
        return make_error(fmt::format("[{}] Stream error: {}", label, o.error));
    }
    if (known_total_ && received_ != expected_)
      return make_error(fmt::format("[{}] Stream error: {} of {} bytes arrived", label, received_, expected_));
    return finish(known_total_ ? expected_ : received_);
  }

  // The file is whole only when it has the size, and the SHA-256, that the store lists for it.
  Result<void> check_complete(std::uint64_t size) const {
    const std::string& label = source_.label;
    if (linked_size_ && size != *linked_size_)
      return make_error(fmt::format("[{}] the download has {} bytes, the store lists {}", label, size, *linked_size_));
    if (!linked_sha256_) return {};
    auto digest = file_sha256(shard_.temp_path);
    if (!digest) return make_error(fmt::format("[{}] the download could not be checked: {}", label, digest.error()));
    if (*digest != *linked_sha256_)
      return make_error(fmt::format("[{}] the download's SHA-256 is {}, the store lists {}", label, *digest, *linked_sha256_));
    return {};
  }

  Result<std::uint64_t> finish(std::uint64_t size) {
    // An incomplete or altered file stays under its temporary name, with the reason in the error.
    if (auto whole = check_complete(size); !whole) return make_error(whole.error());
    // rename() replaces the target in one step: a reader sees the old file or the whole new one.
    std::error_code ec;
    fs::rename(shard_.temp_path, shard_.final_path, ec);
    if (ec) return make_error(fmt::format("Rename error: {}", ec.message()));
    log::infof(kStoreLogTarget, "[ModelStore] [{}] Shard complete: {}", source_.label,
               platform::utf8_lossy(platform::path_text(shard_.final_path)));
    return size;
  }

  const DownloadOptions& options_;
  DownloadRun& run_;
  const ProgressSink& emit_;
  std::string display_;
  std::uint64_t before_;
  const DownloadSource& source_;
  const Shard& shard_;

  std::uint64_t existing_ = 0;
  std::optional<std::uint64_t> linked_size_;
  std::optional<std::string> linked_sha256_;
  std::uint64_t offset_ = 0;
  std::uint64_t expected_ = 0;
  bool known_total_ = false;
  std::uint64_t received_ = 0;
  Clock::time_point last_event_;
  platform::AppendFile file_;
  std::optional<std::string> refusal_;
  bool complete_on_disk_ = false;
  bool restart_ = false;
};

}  // namespace

Result<std::string> ModelDownloader::download(const fs::path& download_dir, const std::string& repo,
                                              const std::vector<std::string>& files, const ProgressSink& emit) const {
  if (files.empty()) return make_error("download_model: empty file list");
  for (const auto& f : files)
    if (auto ok = check_model_request(repo, f); !ok) return make_error(ok.error());

  std::error_code ec;
  fs::create_directories(download_dir, ec);  // a failure shows in the first file operation

  // Shards, and the claim on their final files.
  const auto count = static_cast<std::uint32_t>(files.size());
  std::vector<Shard> shards;
  std::vector<std::string> claims;
  for (std::uint32_t i = 0; i < count; ++i) {
    Shard s;
    s.file = files[i];
    s.final_path = *final_file_in(download_dir, files[i]);  // checked above: always a plain leaf
    s.temp_path = *temp_file_in(download_dir, files[i]);
    if (count >= 2) s.position = std::make_pair(i + 1, count);
    claims.push_back(platform::path_text(s.final_path));
    shards.push_back(std::move(s));
  }
  auto begun = state_->begin(files, claims);
  if (!begun) return make_error(begun.error());
  std::shared_ptr<DownloadRun> run = std::move(*begun);

  const std::string display = last_component(files.front());
  const std::string plural = count >= 2 ? "s" : "";
  auto send = [&](std::uint32_t percent, std::uint64_t done, std::uint64_t total, std::string_view status,
                  ShardPosition position) {
    if (emit) emit(DownloadProgress{display, percent, done, total, std::string(status), position});
  };

  send(0, 0, 0, "speed_test", std::nullopt);
  auto ranking = rank_model_sources(model_source_urls(options_.origins, repo, files.front()), display, count,
                                    options_.probes);

  std::uint64_t running_total = 0;
  std::string reply_path;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Shard& shard = shards[i];
    if (run->cancelled()) {
      state_->clear_active_files();
      return make_error(std::string(kCancelled));
    }
    if (fs::exists(fs::symlink_status(shard.final_path, ec))) {
      running_total += size_or_zero(shard.final_path);
      log::infof(kStoreLogTarget, "[ModelStore] Shard {}/{} already on disk, skipping: {}", i + 1, count, shard.file);
      if (i == 0) reply_path = platform::utf8_lossy(platform::path_text(shard.final_path));
      continue;
    }
    auto sources = model_source_urls(options_.origins, repo, shard.file);
    bool done = false;
    std::string last_failure;
    for (const auto& entry : ranking) {
      const DownloadSource* source = nullptr;
      for (const auto& s : sources)
        if (s.label == entry.label) source = &s;
      if (!source) continue;
      Attempt attempt(options_, *run, emit, display, running_total, *source, shard);
      auto got = attempt.run();
      if (got) {
        running_total += *got;
        if (i == 0) reply_path = platform::utf8_lossy(platform::path_text(shard.final_path));
        done = true;
        break;
      }
      log::warnf(kStoreLogTarget, "[ModelStore] {} failed on shard {}: {}", entry.label, shard.file, got.error());
      last_failure = got.error();
      if (run->cancelled()) {
        state_->clear_active_files();
        return make_error(std::string(kCancelled));
      }
      if (run->paused()) return make_error(std::string(kPaused));
    }
    if (!done) {
      state_->clear_active_files();
      send(0, 0, 0, "error", shard.position);
      // The last source's reason goes with it: a size or digest the store disagrees with is named.
      if (last_failure.empty()) return make_error(fmt::format("All download sources failed for shard {}", shard.file));
      return make_error(fmt::format("All download sources failed for shard {} (last: {})", shard.file, last_failure));
    }
  }
  state_->clear_active_files();
  send(100, running_total, running_total, "completed", std::nullopt);
  log::infof(kStoreLogTarget, "[ModelStore] Download complete: {} ({} shard{}, {} bytes)", display, count, plural,
             running_total);
  return reply_path;
}

}  // namespace vantreel::services::local_llm
