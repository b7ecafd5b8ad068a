#include "services/ssh/remote_transfer.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <random>
#include <system_error>

#include "services/agent/data_guard.hpp"
#include "services/agent/file_tools.hpp"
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

Awaitable<ToolOutcome> run(agent::ServerAccess& servers, const std::string& server_id, std::string command,
                           std::stop_token stop) {
  auto op = agent::exec_over_ssh(servers, std::move(command), server_id, std::move(stop));
  co_return co_await std::move(op);
}

// A server path as one operand of a command: quoted, and with "./" in front of a leading "-" so
// that no program reads it as an option.
std::string operand(std::string_view path) {
  if (!path.empty() && path.front() == '-') return agent::quote_shell_path("./" + std::string(path));
  return agent::quote_shell_path(path);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return "";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string temp_tag() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

// The commands of one upload. The bytes go to a temporary file beside the target (the base64
// text of several pieces to a second one); the target is only replaced by the last command, after
// the server's size and SHA-256 of the temporary file were compared with ours.
struct UploadPlan {
  std::vector<std::string> pieces;  // one piece: decoded at once; more: appended to the staged text
  std::string decode;               // more pieces only: staged text -> temporary file
  std::string check;                // prints the temporary file's size, then its SHA-256 when it can
  std::string replace;              // refuses a target that is not a regular file, then renames over it
  std::string cleanup;              // after a failure
};

UploadPlan plan_upload(std::string_view remote_path, std::string_view encoded, std::string_view tag) {
  const std::string target = operand(remote_path);
  const std::string temp = operand(fmt::format("{}.vantreel-{}", remote_path, tag));
  const std::string staged = operand(fmt::format("{}.vantreel-{}.b64", remote_path, tag));
  UploadPlan plan;
  // An existing target's mode (and, for root, its owner) carries over to the new file; a target
  // that is not a regular file is refused before cp could read it (a FIFO would hold it).
  const std::string keep_mode =
      fmt::format("{} && {{ cp -p -- {} {} 2>/dev/null || :; }}", agent::refuse_non_regular_target(target), target, temp);
  const std::size_t count = (encoded.size() + kUploadPieceChars - 1) / kUploadPieceChars;
  if (count == 0) {
    plan.pieces.push_back(fmt::format("{} && : > {}", keep_mode, temp));
  } else if (count == 1) {
    plan.pieces.push_back(fmt::format("{} && printf '%s' '{}' | base64 -d > {}", keep_mode, encoded, temp));
  } else {
    for (std::size_t i = 0; i < count; ++i)
      plan.pieces.push_back(fmt::format("printf '%s' '{}' {} {}", encoded.substr(i * kUploadPieceChars, kUploadPieceChars),
                                        i == 0 ? ">" : ">>", staged));
    plan.decode = fmt::format("{} && base64 -d < {} > {} && rm -f -- {}", keep_mode, staged, temp, staged);
  }
  plan.check = fmt::format(
      "wc -c < {0} && {{ {{ sha256sum < {0} || shasum -a 256 < {0} || openssl dgst -sha256 -r < {0}; }} 2>/dev/null "
      "|| :; }}",
      temp);
  plan.replace = fmt::format("{} && mv -f -- {} {}", agent::refuse_non_regular_target(target), temp, target);
  plan.cleanup = fmt::format("rm -f -- {} {}", temp, staged);
  return plan;
}

// Compares the check command's output with what was sent; the failure text, or nothing.
std::optional<std::string> upload_mismatch(std::string_view printed, std::size_t size, std::string_view sha256) {
  std::string_view rest = trim(printed);
  std::string_view size_line = rest.substr(0, rest.find('\n'));
  if (trim(size_line) != std::to_string(size))
    return fmt::format("the server holds {} bytes where {} were sent", trim(size_line), size);
  std::string_view hash_line =
      size_line.size() < rest.size() ? trim(rest.substr(size_line.size())) : std::string_view();
  if (hash_line.size() >= 64 && hash_line.substr(0, 64) != sha256)
    return std::string("the SHA-256 of the server's copy differs from the local file's");
  return std::nullopt;  // no hash tool on the server: the size alone was checked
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

// g++ 12 reports Asio's own frame allocation and deallocation in a long coroutine as a mismatch
// (-Wmismatched-new-delete); both come from awaitable_frame_base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Awaitable<ToolOutcome> upload_file_over_ssh(agent::ServerAccess& servers, std::string local_path,
                                            std::string remote_path, std::string server_id, std::stop_token stop) {
  log::infof(kLogTarget, "[AgentTools] Uploading file {} \u2192 {}:{}", local_path, server_id, remote_path);
  if (auto refusal = agent::refuse_program_data_path(local_path)) co_return ToolOutcome::fail(*refusal);
  auto bytes = read_file(local_path);
  if (!bytes) co_return ToolOutcome::fail(fmt::format("Failed to read local file '{}': {}", local_path, bytes.error()));
  log::infof(kLogTarget, "[AgentTools] File size: {} bytes", bytes->size());
  auto mkdir_op = run(servers, server_id, fmt::format("mkdir -p -- {}", operand(remote_parent(remote_path))), stop);
  ToolOutcome made = co_await std::move(mkdir_op);
  if (!made.success)
    co_return ToolOutcome::fail(
        fmt::format("Failed to create remote directory '{}': {}", remote_parent(remote_path), made.output));
  // A link is written through: the bytes land beside its target and replace that.
  auto target_op = agent::remote_write_target(servers, server_id, remote_path, stop);
  Result<std::string> target = co_await std::move(target_op);
  if (!target) co_return ToolOutcome::fail(fmt::format("Upload failed: {}", target.error()));
  const UploadPlan plan = plan_upload(*target, agent::base64_encode(*bytes), temp_tag());
  const std::size_t pieces = bytes->empty() ? 0 : plan.pieces.size();

  // From here on a failure removes the temporary files (also after a stop); the target keeps its
  // bytes.
  auto failed = [&](std::string text) -> Awaitable<ToolOutcome> {
    auto op = run(servers, server_id, plan.cleanup, {});
    ToolOutcome cleaned = co_await std::move(op);
    if (!cleaned.success)
      log::warnf(kLogTarget, "[AgentTools] Could not remove the temporary upload files beside {}:{}", server_id,
                 remote_path);
    co_return ToolOutcome::fail(std::move(text));
  };
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    auto op = run(servers, server_id, plan.pieces[i], stop);
    ToolOutcome sent = co_await std::move(op);
    if (sent.success) continue;
    auto fail_op = failed(plan.decode.empty() ? fmt::format("Upload failed: {}", sent.output)
                                              : fmt::format("Upload chunk {} failed: {}", i, sent.output));
    co_return co_await std::move(fail_op);
  }
  if (!plan.decode.empty()) {
    auto op = run(servers, server_id, plan.decode, stop);
    ToolOutcome decoded = co_await std::move(op);
    if (!decoded.success) {
      auto fail_op = failed(fmt::format("Upload decode failed: {}", decoded.output));
      co_return co_await std::move(fail_op);
    }
  }
  auto check_op = agent::run_on_server(servers, server_id, plan.check, stop);
  Result<ServerCommandOutput> checked = co_await std::move(check_op);
  std::optional<std::string> mismatch =
      !checked                        ? std::optional<std::string>(checked.error())
      : checked->exit_status != 0     ? std::optional<std::string>(agent::shape_server_output(*checked).output)
                                      : upload_mismatch(checked->stdout_data, bytes->size(), sha256_hex(*bytes));
  if (mismatch) {
    auto fail_op = failed(fmt::format("Upload check failed: {}", *mismatch));
    co_return co_await std::move(fail_op);
  }
  auto replace_op = run(servers, server_id, plan.replace, stop);
  ToolOutcome replaced = co_await std::move(replace_op);
  if (!replaced.success) {
    auto fail_op = failed(fmt::format("Upload failed: {}", replaced.output));
    co_return co_await std::move(fail_op);
  }

  // A link's own listing shows where the bytes went.
  const std::string written = operand(remote_path);
  auto chmod_op = run(servers, server_id, fmt::format("chmod +x -- {}", written), stop);
  ToolOutcome ignored = co_await std::move(chmod_op);
  if (!ignored.success) log::infof(kLogTarget, "[AgentTools] chmod +x failed on {}:{}", server_id, remote_path);
  auto ls_op = run(servers, server_id, fmt::format("ls -la -- {}", written), stop);
  ToolOutcome listing = co_await std::move(ls_op);
  co_return ToolOutcome::ok(fmt::format("Uploaded {} bytes ({} chunks) to {}:{}\n{}", bytes->size(), pieces,
                                        server_id, remote_path, listing.output));
}

#pragma GCC diagnostic pop

Awaitable<ToolOutcome> download_file_over_ssh(agent::ServerAccess& servers, std::string remote_path,
                                              std::string local_path, std::string server_id, std::stop_token stop) {
  log::infof(kLogTarget, "[AgentTools] Downloading file {}:{} \u2192 {}", server_id, remote_path, local_path);
  if (auto refusal = agent::refuse_program_data_path(local_path)) co_return ToolOutcome::fail(*refusal);
  const std::string p = operand(remote_path);

  auto stat_op = agent::run_on_server(
      servers, server_id, fmt::format("test -f {0} && {{ stat -c %s {0} 2>/dev/null || stat -f %z {0} 2>/dev/null; }}", p),
      stop);
  Result<ServerCommandOutput> size = co_await std::move(stat_op);
  // A runner failure (no such saved server, the connection lost) is not an answer about the file.
  if (!size)
    co_return ToolOutcome::fail(fmt::format("Could not check remote file '{}': {}", remote_path, size.error()));
  if (size->exit_status != 0)
    co_return ToolOutcome::fail(fmt::format("Remote file '{}' not found or not accessible", remote_path));
  const bool empty_file = trim(size->stdout_data) == "0";
  // The raw output: the model's shaping would cut a long text to its tail.
  auto read_op = agent::run_on_server(
      servers, server_id, fmt::format("base64 {0} 2>/dev/null || openssl base64 -in {0} 2>/dev/null", p), stop);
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
