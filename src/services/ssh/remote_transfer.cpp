#include "services/ssh/remote_transfer.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "services/agent/shell_commands.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::ssh {

namespace {

using agent::ServerCommandOutput;
using agent::ToolOutcome;
using agent::kLogTarget;
namespace fs = std::filesystem;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

Awaitable<ToolOutcome> run(agent::ServerAccess& servers, const std::string& server_id, std::string command) {
  auto op = agent::exec_over_ssh(servers, std::move(command), server_id, {});
  co_return co_await std::move(op);
}

}  // namespace

std::string remote_parent(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Result<std::string> base64_decode_strict(std::string_view text) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  if (text.size() % 4 != 0) return make_error("Invalid input length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0 || (v[k] = table[static_cast<unsigned char>(c)]) < 0)
        return make_error(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)), i + k));
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    if ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15))) return make_error("Invalid last symbol");
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

Awaitable<ToolOutcome> upload_file_over_ssh(agent::ServerAccess& servers, std::string local_path,
                                            std::string remote_path, std::string server_id) {
  log::infof(kLogTarget, "[AgentTools] Uploading file {} \u2192 {}:{}", local_path, server_id, remote_path);
  auto bytes = read_file(local_path);
  if (!bytes) co_return ToolOutcome::fail(fmt::format("Failed to read local file '{}': {}", local_path, bytes.error()));
  log::infof(kLogTarget, "[AgentTools] File size: {} bytes", bytes->size());
  const std::string encoded = agent::base64_encode(*bytes);
  const std::string target = agent::quote_shell_path(remote_path);
  const std::string folder = remote_parent(remote_path);

  auto mkdir_op = run(servers, server_id, fmt::format("mkdir -p -- {}", agent::quote_shell_path(folder)));
  ToolOutcome made = co_await std::move(mkdir_op);
  if (!made.success)
    co_return ToolOutcome::fail(fmt::format("Failed to create remote directory '{}': {}", folder, made.output));

  const std::size_t pieces = (encoded.size() + kUploadPieceChars - 1) / kUploadPieceChars;
  if (pieces <= 1) {
    // An empty file has no piece: it is created empty.
    std::string command = pieces == 0 ? fmt::format(": > {}", target)
                                      : fmt::format("echo '{}' | base64 -d > {}", encoded, target);
    auto op = run(servers, server_id, std::move(command));
    ToolOutcome wrote = co_await std::move(op);
    if (!wrote.success) co_return ToolOutcome::fail(fmt::format("Upload failed: {}", wrote.output));
  } else {
    const std::string staged = agent::quote_shell_path(remote_path + ".b64");
    for (std::size_t i = 0; i < pieces; ++i) {
      std::string_view piece = std::string_view(encoded).substr(i * kUploadPieceChars, kUploadPieceChars);
      auto op = run(servers, server_id, fmt::format("printf '%s' '{}' {} {}", piece, i == 0 ? ">" : ">>", staged));
      ToolOutcome sent = co_await std::move(op);
      if (!sent.success) co_return ToolOutcome::fail(fmt::format("Upload chunk {} failed: {}", i, sent.output));
    }
    auto op = run(servers, server_id, fmt::format("base64 -d {0} > {1} && rm {0}", staged, target));
    ToolOutcome decoded = co_await std::move(op);
    if (!decoded.success) co_return ToolOutcome::fail(fmt::format("Upload decode failed: {}", decoded.output));
  }
  auto chmod_op = run(servers, server_id, fmt::format("chmod +x -- {}", target));
  ToolOutcome ignored = co_await std::move(chmod_op);
  if (!ignored.success) log::infof(kLogTarget, "[AgentTools] chmod +x failed on {}:{}", server_id, remote_path);
  auto ls_op = run(servers, server_id, fmt::format("ls -la -- {}", target));
  ToolOutcome listing = co_await std::move(ls_op);
  co_return ToolOutcome::ok(fmt::format("Uploaded {} bytes ({} chunks) to {}:{}\n{}", bytes->size(), pieces,
                                        server_id, remote_path, listing.output));
}

Awaitable<ToolOutcome> download_file_over_ssh(agent::ServerAccess& servers, std::string remote_path,
                                              std::string local_path, std::string server_id) {
  log::infof(kLogTarget, "[AgentTools] Downloading file {}:{} \u2192 {}", server_id, remote_path, local_path);
  const std::string p = agent::quote_shell_path(remote_path);

  auto stat_op = agent::run_on_server(
      servers, server_id, fmt::format("test -f {0} && {{ stat -c %s {0} 2>/dev/null || stat -f %z {0} 2>/dev/null; }}", p),
      {});
  Result<ServerCommandOutput> size = co_await std::move(stat_op);
  if (!size || size->exit_status != 0)
    co_return ToolOutcome::fail(fmt::format("Remote file '{}' not found or not accessible", remote_path));
  const bool empty_file = trim(size->stdout_data) == "0";

  // The raw output: the model's shaping would cut a long text to its tail.
  auto read_op = agent::run_on_server(
      servers, server_id, fmt::format("base64 {0} 2>/dev/null || openssl base64 -in {0} 2>/dev/null", p), {});
  Result<ServerCommandOutput> read = co_await std::move(read_op);
  if (!read) co_return ToolOutcome::fail(fmt::format("Failed to read remote file as base64: {}", read.error()));
  if (read->exit_status != 0)
    co_return ToolOutcome::fail(
        fmt::format("Failed to read remote file as base64: {}", agent::shape_server_output(*read).output));
  std::string compact;
  for (char c : read->stdout_data)
    if (!is_space(c)) compact.push_back(c);
  if (compact.empty() && !empty_file)
    co_return ToolOutcome::fail(
        fmt::format("Failed to read remote file as base64: {}", agent::shape_server_output(*read).output));
  auto decoded = base64_decode_strict(compact);
  if (!decoded) co_return ToolOutcome::fail(fmt::format("Base64 decode failed: {}", decoded.error()));

  fs::path local = platform::path_from_text(local_path);
  if (fs::path folder = local.parent_path(); !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      co_return ToolOutcome::fail(
          fmt::format("Failed to create local directory '{}': {}", platform::path_text(folder), ec.message()));
  }
  if (auto w = write_file_atomic(local, *decoded); !w)
    co_return ToolOutcome::fail(fmt::format("Failed to write local file '{}': {}", local_path, w.error()));
  log::infof(kLogTarget, "[AgentTools] Downloaded {} bytes to {}", decoded->size(), local_path);
  co_return ToolOutcome::ok(
      fmt::format("Downloaded {} bytes from {}:{} \u2192 {}", decoded->size(), server_id, remote_path, local_path));
}

}  // namespace vantreel::services::ssh
