#include "services/ssh/known_hosts.hpp"

#include <fmt/format.h>

#include <mutex>
#include <sstream>
#include <vector>

#include "records/load_result.hpp"
#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::ssh {

namespace {

namespace fs = std::filesystem;

std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

struct Line {
  std::string text;  // as read
  std::string host;
  HostKey key;
};

Result<std::vector<Line>> read_lines(const fs::path& file) {
  records::FileText f = records::read_text_file(file);
  if (f.state == records::LoadState::Missing) return std::vector<Line>{};
  if (f.state != records::LoadState::Loaded) return make_error(f.error);
  std::vector<Line> out;
  std::istringstream in(f.text);
  for (std::string text; std::getline(in, text);) {
    if (text.empty()) continue;
    Line l;
    std::istringstream fields(text);
    fields >> l.host >> l.key.type >> l.key.base64;
    l.text = std::move(text);
    out.push_back(std::move(l));
  }
  return out;
}

Result<void> write_lines(const fs::path& file, const std::vector<Line>& lines) {
  std::string text;
  for (const Line& l : lines) text += l.text + "\n";
  return write_file_atomic(file, text, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

std::string known_host_name(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

Result<std::optional<HostKey>> trust_host_key(const fs::path& file, std::string_view host, std::uint16_t port,
                                              const HostKey& presented) {
  const std::string name = known_host_name(host, port);
  std::lock_guard lock(file_mutex());
  auto lines = read_lines(file);
  if (!lines) return make_error(fmt::format("cannot read {}: {}", platform::path_text(file), lines.error()));
  for (const Line& l : *lines) {
    if (l.host != name) continue;
    if (l.key.type == presented.type && l.key.base64 == presented.base64) return std::optional<HostKey>();
    return std::optional<HostKey>(l.key);
  }
  lines->push_back({fmt::format("{} {} {}", name, presented.type, presented.base64), name, presented});
  if (auto w = write_lines(file, *lines); !w)
    return make_error(fmt::format("cannot write {}: {}", platform::path_text(file), w.error()));
  return std::optional<HostKey>();
}

Result<void> forget_host_key(const fs::path& file, std::string_view host, std::uint16_t port) {
  const std::string name = known_host_name(host, port);
  std::lock_guard lock(file_mutex());
  auto lines = read_lines(file);
  if (!lines) return make_error(fmt::format("cannot read {}: {}", platform::path_text(file), lines.error()));
  std::vector<Line> kept;
  for (Line& l : *lines)
    if (l.host != name) kept.push_back(std::move(l));
  if (kept.size() == lines->size()) return Result<void>::success();
  return write_lines(file, kept);
}

}  // namespace vantreel::services::ssh
