#include "services/agent/file_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <system_error>

#include "services/agent/data_guard.hpp"
#include "services/agent/shell_commands.hpp"
#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::string cut_view(std::string_view text) {
  if (text.size() <= kFileReadCap) return std::string(text);
  std::string out(utf8::prefix(text, kFileReadCap));
  out += kFileCutMarker;
  return out;
}

// --- this machine ---

// Only the bytes a view shows, and one more to tell that there is more; never a FIFO or device.
ToolOutcome read_local(const std::string& path) {
  if (auto refusal = refuse_program_data_path(path)) return ToolOutcome::fail(*refusal);
  auto head = platform::read_regular_file_head(platform::path_from_text(path), kFileReadCap + 1);
  if (!head) return ToolOutcome::fail(fmt::format("Failed to read file: {}", head.error()));
  // What was opened may differ from what the name led to a moment before.
  if (auto refusal = refuse_program_data_file(path, head->identity)) return ToolOutcome::fail(*refusal);
  auto view = bounded_file_view(head->bytes);
  if (!view) return ToolOutcome::fail(fmt::format("Failed to read file: {}", kNotUtf8));
  return ToolOutcome::ok(std::move(*view));
}

ToolOutcome write_local(const std::string& path, const std::string& content) {
  if (auto refusal = refuse_program_data_path(path)) return ToolOutcome::fail(*refusal);
  fs::path target = platform::path_from_text(path);
  if (fs::path folder = target.parent_path(); !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ToolOutcome::fail(fmt::format("Failed to create directory: {}", ec.message()));
  }
  // Written through the link, so a symlinked file stays a symlink; the atomic write keeps the
  // old content whole until the new one is complete.
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path real = fs::weakly_canonical(fs::absolute(target), ec);
    if (!ec) target = real;
  }
  if (auto w = write_file_atomic(target, content); !w)
    return ToolOutcome::fail(fmt::format("Failed to write file: {}", w.error()));
  return ToolOutcome::ok(fmt::format("Written {} bytes to {}", content.size(), path));
}

// --- saved servers ---

std::string temp_tag() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

// What a remote read gives: the view as the model may see it (every form of the server's sudo
// password masked), or the file's own bytes, for an edit.
enum class RemoteView { Shown, Bytes };

Awaitable<ToolOutcome> read_remote(const AgentToolContext& ctx, std::string path, std::string server_id,
                                   RemoteView want) {
  std::string command = build_remote_read_command(path);
  std::string log_text = command;  // the path alone: nothing of the file
  auto op = run_on_server(ctx.servers, std::move(server_id), std::move(command), ctx.stop, std::move(log_text));
  Result<ServerCommandOutput> r = co_await std::move(op);
  if (!r) co_return ToolOutcome::fail(r.error());
  if (r->exit_status != 0) co_return shape_server_output(*r);
  auto view = bounded_file_view(r->stdout_data);
  if (!view) co_return ToolOutcome::fail(fmt::format("Failed to read file: {}", kNotUtf8));
  if (want == RemoteView::Bytes) co_return ToolOutcome::ok(std::move(*view));
  // The cut is chosen on the file's bytes; a form of the secret cut off by it goes too.
  if (r->stdout_data.size() <= kFileReadCap) co_return ToolOutcome::ok(shown_text(*r, std::move(*view)));
  view->resize(view->size() - kFileCutMarker.size());
  co_return ToolOutcome::ok(shown_text(*r, std::move(*view), true) + std::string(kFileCutMarker));
}

Awaitable<ToolOutcome> write_remote(const AgentToolContext& ctx, std::string path, std::string content,
                                    std::string server_id) {
  auto target_op = remote_write_target(ctx.servers, server_id, path, ctx.stop);
  Result<std::string> target = co_await std::move(target_op);
  if (!target) co_return ToolOutcome::fail(fmt::format("Failed to write file: {}", target.error()));
  RemoteWritePlan plan = build_remote_write_plan(*target, content, temp_tag());
  const std::size_t total = plan.pieces.size();
  auto clean_up = [&]() -> Awaitable<void> {
    auto op = run_on_server(ctx.servers, server_id, plan.cleanup, ctx.stop, plan.cleanup);
    Result<ServerCommandOutput> ignored = co_await std::move(op);
    if (!ignored) co_return;  // the temporary file is left behind; the failure that led here is reported
  };
  std::size_t sent = 0;
  for (std::size_t i = 0; i < total; ++i) {
    // The log gets the piece's shape; its base64 body is the file's content.
    std::size_t piece_bytes = std::min(kRemoteWritePieceBytes, content.size() - sent);
    sent += piece_bytes;
    std::string log_text = fmt::format("file_write piece {}/{} of {} ({} bytes)", i + 1, total, path, piece_bytes);
    auto op = exec_over_ssh(ctx.servers, plan.pieces[i], server_id, ctx.stop, std::move(log_text));
    ToolOutcome piece = co_await std::move(op);
    if (!piece.success) {
      auto cleanup = clean_up();
      co_await std::move(cleanup);
      co_return ToolOutcome::fail(fmt::format("Failed writing chunk {}/{}: {}", i + 1, total, piece.output));
    }
  }
  auto op = exec_over_ssh(ctx.servers, plan.finish, server_id, ctx.stop, plan.finish);
  ToolOutcome moved = co_await std::move(op);
  if (!moved.success) {
    auto cleanup = clean_up();
    co_await std::move(cleanup);
    co_return ToolOutcome::fail(fmt::format("Failed to write file: {}", moved.output));
  }
  if (total == 1) co_return ToolOutcome::ok(fmt::format("Written {} bytes to {}", content.size(), path));
  co_return ToolOutcome::ok(fmt::format("Written {} bytes to {} ({} chunks)", content.size(), path, total));
}

// The read an edit starts from: the file's own bytes on either side.
Awaitable<ToolOutcome> read_for_edit(const AgentToolContext& ctx, std::string path, std::string server_id) {
  if (!is_local_target(server_id)) {
    auto op = read_remote(ctx, std::move(path), std::move(server_id), RemoteView::Bytes);
    co_return co_await std::move(op);
  }
  auto op = read_file_on_target(ctx, std::move(path), std::move(server_id));
  co_return co_await std::move(op);
}

}  // namespace

std::size_t edit_line_count(std::string_view text) {
  std::size_t pieces = 1;
  for (char c : text)
    if (c == '\n') ++pieces;
  if (!text.empty() && text.back() == '\n') --pieces;
  return pieces == 0 ? 1 : pieces;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

std::optional<std::string> bounded_file_view(std::string_view bytes) {
  if (!utf8::is_valid(utf8::prefix(bytes, kFileReadCap))) return std::nullopt;
  return cut_view(bytes);
}

Awaitable<Result<std::string>> remote_write_target(ServerAccess& servers, std::string server_id, std::string path,
                                                  std::stop_token stop) {
  std::string command = build_remote_target_probe(path);
  std::string log_text = command;  // the path alone
  auto op = run_on_server(servers, std::move(server_id), std::move(command), std::move(stop), std::move(log_text));
  Result<ServerCommandOutput> r = co_await std::move(op);
  if (!r) co_return make_error(r.error());
  if (r->exit_status == kUnresolvedLinkStatus)
    co_return make_error(fmt::format(
        "Cannot write through the symbolic link '{}': the server cannot resolve its target (readlink -f)", path));
  if (r->exit_status != 0) {
    // The refusal is on the error stream (the output may hold the link's target).
    std::string why = r->stderr_data.empty() ? shape_server_output(*r).output : shown_text(*r, r->stderr_data);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    co_return make_error(std::move(why));
  }
  std::optional<std::string> link_target = probed_link_target(r->stdout_data);
  if (!link_target) co_return path;
  if (link_target->empty())
    co_return make_error(fmt::format("Cannot write through the symbolic link '{}': the server named no target", path));
  co_return std::move(*link_target);
}

Awaitable<ToolOutcome> read_file_on_target(const AgentToolContext& ctx, std::string path, std::string server_id) {
  if (!is_local_target(server_id)) {
    auto op = read_remote(ctx, std::move(path), std::move(server_id), RemoteView::Shown);
    co_return co_await std::move(op);
  }
  auto work = [path = std::move(path)] { return read_local(path); };
  auto op = ctx.runtime.run_blocking(std::move(work));
  co_return co_await std::move(op);
}

Awaitable<ToolOutcome> write_file_over_ssh(const AgentToolContext& ctx, std::string path, std::string content,
                                           std::string server_id) {
  if (!is_local_target(server_id)) {
    auto op = write_remote(ctx, std::move(path), std::move(content), std::move(server_id));
    co_return co_await std::move(op);
  }
  auto work = [path = std::move(path), content = std::move(content)] { return write_local(path, content); };
  auto op = ctx.runtime.run_blocking(std::move(work));
  co_return co_await std::move(op);
}

Awaitable<ToolOutcome> edit_file_on_target(const AgentToolContext& ctx, std::string path, std::string old_string,
                                           std::string new_string, std::string server_id) {
  // The old string is looked for in the file's real bytes: a "***" the model sends is text.
  auto read_op = read_for_edit(ctx, path, server_id);
  ToolOutcome read = co_await std::move(read_op);
  if (!read.success) co_return ToolOutcome::fail(fmt::format("Cannot read file '{}': {}", path, read.output));
  const std::string& text = read.output;
  if (text.find(kFileCutMarker) != std::string::npos || text.find(kRunnerCutHead) != std::string::npos)
    co_return ToolOutcome::fail(fmt::format(
        "File '{}' is too large to edit safely (read returned a truncated view). Use shell_exec with sed/awk for "
        "large-file edits, or split the change into smaller pieces.",
        path));
  std::size_t matches = count_occurrences(text, old_string);
  if (matches == 0)
    co_return ToolOutcome::fail(fmt::format(
        "old_string not found in '{}'. The file content may have changed; re-read the file and try again with the "
        "exact current substring.",
        path));
  if (matches > 1)
    co_return ToolOutcome::fail(fmt::format(
        "old_string is ambiguous \u2014 found {} matches in '{}'. Add more surrounding context to old_string so it "
        "identifies exactly one location.",
        matches, path));
  std::string updated = text;
  updated.replace(text.find(old_string), old_string.size(), new_string);
  auto write_op = write_file_over_ssh(ctx, path, std::move(updated), server_id);
  ToolOutcome written = co_await std::move(write_op);
  if (!written.success) co_return ToolOutcome::fail(fmt::format("Edit-write failed: {}", written.output));
  co_return ToolOutcome::ok(fmt::format("Edited '{}' \u2014 replaced {} line(s) with {} line(s).", path,
                                        edit_line_count(old_string), edit_line_count(new_string)));
}

}  // namespace vantreel::services::agent
