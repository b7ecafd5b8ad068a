#include "services/update/update_service.hpp"

#include <openssl/evp.h>

#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "services/curl_handles.hpp"
#include "services/update/transfer_sink.hpp"
#include "services/update/update_index.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/installer_launch.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::services::update {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kIndexLimit = 64 * 1024;
constexpr auto kSpeedTestLimit = std::chrono::seconds(6);
constexpr auto kLaunchPause = std::chrono::milliseconds(600);

// "404 Not Found", or the number and "<unknown status code>".
std::string status_text(long code) {
  namespace http = boost::beast::http;
  auto status = http::int_to_status(static_cast<unsigned>(code));
  if (status == http::status::unknown) return fmt::format("{} <unknown status code>", code);
  auto reason = http::obsolete_reason(status);
  return fmt::format("{} {}", code, std::string_view(reason.data(), reason.size()));
}

bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The heads of one transfer: the final one (redirects are followed) with its status and length.
struct Heads {
  long current_status = 0;
  std::optional<std::uint64_t> current_length;
  bool done = false;
  long status = 0;
  std::optional<std::uint64_t> length;
  Clock::time_point at;
  // Called once when the final head is complete; false stops the transfer.
  std::function<bool()> on_done;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* h = static_cast<Heads*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    long code = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
    h->current_status = code;
    h->current_length.reset();
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    std::uint64_t n = 0;
    bool digits = false;
    for (char c : line.substr(15)) {
      if (c >= '0' && c <= '9') {
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        digits = true;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        digits = false;
        break;
      }
    }
    if (digits) h->current_length = n;
  } else if ((line == "\r\n" || line == "\n") && h->current_status >= 200 && !h->done &&
             !is_followed_redirect(h->current_status)) {
    h->done = true;
    h->status = h->current_status;
    h->length = h->current_length;
    h->at = Clock::now();
    if (h->on_done && !h->on_done()) return 0;
  }
  return size * count;
}

// A client that speaks HTTPS only, also after a redirect, asks for no compression and trusts the
// given certificates.
struct Client {
  CurlEasy easy;
  char errbuf[CURL_ERROR_SIZE] = {};
  Heads heads;

  static std::optional<Client> make(const UpdateSources& s, const std::string& url) {
    ensure_curl_global();
    Client c;
    c.easy.reset(curl_easy_init());
    if (!c.easy) return std::nullopt;
    CURL* h = c.easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    if (!s.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, platform::path_text(s.ca_file).c_str());
    return c;
  }
  // Set once the client has its final address.
  void bind_heads() {
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &heads);
  }
  std::string error(CURLcode rc) const { return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)); }
};

std::size_t discard_body(char*, std::size_t, std::size_t, void*) { return 0; }

struct TextSink {
  std::string body;
  bool over = false;
};
std::size_t collect_text(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<TextSink*>(user);
  if (t->body.size() + size * count > kIndexLimit) {
    t->over = true;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

Result<std::string> fetch_index(const UpdateSources& s, const std::string& url) {
  auto client = Client::make(s, url);
  if (!client) return make_error("failed to create the HTTP client");
  client->bind_heads();
  TextSink sink;
  CURL* h = client->easy.get();
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30000L);
  CURLcode rc = curl_easy_perform(h);
  if (sink.over) return make_error("the version index is too large");
  if (rc != CURLE_OK) return make_error(client->error(rc));
  if (client->heads.status < 200 || client->heads.status > 299)
    return make_error(fmt::format("the version index returned HTTP {}", status_text(client->heads.status)));
  return std::move(sink.body);
}

// The time from the request to the answer head of a source, when it answers 2xx within 6 s.
std::optional<Clock::duration> time_source(const UpdateSources& s, const std::string& url) {
  auto client = Client::make(s, url);
  if (!client) return std::nullopt;
  client->bind_heads();
  CURL* h = client->easy.get();
  CurlSlist range(curl_slist_append(nullptr, "Range: bytes=0-2047"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, range.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kSpeedTestLimit).count()));
  auto start = Clock::now();
  (void)curl_easy_perform(h);
  const Heads& heads = client->heads;
  if (!heads.done || heads.status < 200 || heads.status > 299) return std::nullopt;
  return heads.at - start;
}

// Removes the staging folder unless kept.
struct StagingFolder {
  fs::path path;
  bool keep = false;
  ~StagingFolder() {
    std::error_code ec;
    if (!keep && !path.empty()) fs::remove_all(path, ec);
  }
};

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct Download {
  TransferSink* sink = nullptr;  // writes and hashes
  std::uint64_t cap = 0;  // the signed size
  std::uint64_t received = 0;
  const UpdateService::Progress* progress = nullptr;
  std::uint8_t last_percent = 0;
  bool write_failed = false;
  bool over_cap = false;
};

std::size_t write_installer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  std::size_t n = size * count;
  if (n > d->cap - d->received) {
    d->over_cap = true;
    return 0;
  }
  if (!d->sink->add(std::string_view(data, n))) {
    d->write_failed = true;
    return 0;
  }
  d->received += n;
  if (d->cap != 0 && *d->progress) {
    // received <= cap, so received * 100 only overflows for sizes beyond 2^57 bytes.
    std::uint64_t scaled = d->received > UINT64_MAX / 100 ? UINT64_MAX : d->received * 100;
    auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / d->cap, 100));
    if (percent != d->last_percent) {
      d->last_percent = percent;
      (*d->progress)("downloading", percent);
    }
  }
  return n;
}

std::string lower_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

Error verification_failed(std::string_view why) { return make_error(fmt::format("update verification failed: {}", why)); }

}  // namespace

std::size_t pick_source(const std::vector<std::optional<std::chrono::steady_clock::duration>>& times) {
  std::size_t pick = 0;
  std::optional<std::chrono::steady_clock::duration> best;
  for (std::size_t i = 0; i < times.size(); ++i)
    if (times[i] && (!best || *times[i] < *best)) {
      best = times[i];
      pick = i;
    }
  return pick;
}

std::string UpdateService::release_url(std::string_view version, std::string_view file) const {
  return fmt::format("{}/{}/releases/download/v{}/{}", sources_.release_host, sources_.release_repository, version, file);
}

std::string UpdateService::mirror_url(std::string_view file) const {
  return fmt::format("{}/download/downloads/{}", sources_.mirror_host, file);
}

Result<void> UpdateService::download_and_install(std::string_view version, const Progress& progress) {
  if (!is_valid_update_version(version)) return make_error("invalid update version");
  if (busy_.exchange(true)) return make_error("an update is already running");
  auto result = run(version, progress);
  busy_.store(false);
  return result;
}

Result<void> UpdateService::run(std::string_view version, const Progress& progress) {
  auto emit = [&](std::string_view status, std::uint8_t percent) {
    if (progress) progress(status, percent);
  };
  const std::string file = installer_file_name(version);
  const std::vector<std::string> sources = {release_url(version, file), mirror_url(file)};
  emit("speed_test", 0);

  // The signed index, from the release first, then from the mirror.
  const std::string index_name = index_file_name(version);
  auto index_text = fetch_index(sources_, release_url(version, index_name));
  if (!index_text) {
    auto from_mirror = fetch_index(sources_, mirror_url(index_name));
    if (!from_mirror) return verification_failed(fmt::format("no version index: {}", index_text.error()));
    index_text = std::move(from_mirror);
  }
  auto index = parse_update_index(*index_text);
  if (!index) return verification_failed(index.error());
  if (auto ok = verify_update_index(*index, sources_.public_key_pem); !ok) return verification_failed(ok.error());
  if (index->version != version)
    return verification_failed(fmt::format("the index is signed for version {}", index->version));
  if (index->file != file) return verification_failed("the index names another installer");
  if (!is_newer_version(version, sources_.running_version))
    return verification_failed(fmt::format("{} is not newer than {}", version, sources_.running_version));
  if (index->size == 0) return verification_failed("the index announces an empty installer");

  // Speed test, one source after the other.
  std::vector<std::optional<Clock::duration>> times;
  for (const auto& url : sources) times.push_back(time_source(sources_, url));
  const std::string& url = sources[pick_source(times)];

  // A fresh folder only we can enter.
  std::error_code ec;
  fs::path root = sources_.temp_root.empty() ? fs::temp_directory_path(ec) : sources_.temp_root;
  if (ec) return make_error(ec.message());
  auto folder = platform::make_private_folder(root, "vantreel-update-");
  if (!folder) return make_error(folder.error());
  StagingFolder staging{*folder};
  const fs::path installer = staging.path / file;

  auto client = Client::make(sources_, url);
  if (!client) return make_error("failed to create the HTTP client");
  CURL* h = client->easy.get();
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return make_error("cannot hash the download");
  Download d;
  d.cap = index->size;
  d.progress = &progress;
  std::optional<std::string> refused;  // set when the head already rules the answer out
  client->heads.on_done = [&]() -> bool {
    const Heads& heads = client->heads;
    if (heads.status < 200 || heads.status > 299) {
      refused = fmt::format("download returned HTTP {}", status_text(heads.status));
      return false;
    }
    if (heads.length && *heads.length != index->size) {
      refused = fmt::format("update verification failed: the server announces {} bytes, the index signs {}",
                            *heads.length, index->size);
      return false;
    }
    return true;
  };
  client->bind_heads();
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);  // fewer, larger writes to disk
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_installer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &d);
  // The installer is written as it arrives and appears under its name only once complete.
  bool hash_failed = false;
  auto transfer = [&](const platform::WriteChunk& write) -> Result<void> {
    // Written and hashed beside the transfer: on its thread they took as long as receiving.
    TransferSink sink(md.get(), write);
    d.sink = &sink;
    CURLcode rc = curl_easy_perform(h);
    TransferSink::Outcome sunk = sink.finish();
    hash_failed = sunk.hash_failed;
    if (refused) return make_error(*refused);
    if (d.write_failed || sunk.write_failed) return make_error("write failed");
    if (d.over_cap)
      return verification_failed(fmt::format("the download exceeds the signed size of {} bytes", index->size));
    if (rc != CURLE_OK && rc != CURLE_PARTIAL_FILE) return make_error(client->error(rc));
    if (!client->heads.done) return make_error("no HTTP answer");
    if (d.received != index->size)
      return make_error(fmt::format("incomplete download: {} of {} bytes", d.received, index->size));
    return {};
  };
  // Not flushed to disk: the installer runs from this private folder at once, and a crash before
  // that leaves the folder of no use anyway; the wait for the disk took as long as the download.
  auto written =
      platform::create_file_exclusive_with(installer, transfer, fs::perms::owner_all, platform::FileFlush::none);
  if (!written) return make_error(written.error());
  if (!*written) return make_error("the installer's name is taken in the staging folder");
  if (hash_failed) return make_error("cannot hash the download");
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int sum_len = 0;
  EVP_DigestFinal_ex(md.get(), sum, &sum_len);
  if (lower_hex(sum, sum_len) != index->sha256) return verification_failed("SHA-256 mismatch");
  if (auto trusted = platform::check_installer_signature(installer); !trusted) return verification_failed(trusted.error());

  emit("launching", 100);
  platform::SpawnOptions launch;
  launch.program = platform::path_text(installer);
  launch.cwd = staging.path;
  auto started = platform::spawn_detached_watched(launch);
  // Another thread's fork may still hold the write descriptor for a moment.
  for (int i = 0; i < 20 && !started && started.error().find(std::strerror(ETXTBSY)) != std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started = platform::spawn_detached_watched(launch);
  }
  if (!started) return make_error(fmt::format("failed to launch installer: {}", started.error()));
  if (auto ended = started->wait_for(kLaunchPause); ended && !ended->success())
    return make_error(fmt::format("failed to launch installer: the installer exited with code {}", ended->code_or_signal()));
  staging.keep = true;
  return {};
}

}  // namespace vantreel::services::update
