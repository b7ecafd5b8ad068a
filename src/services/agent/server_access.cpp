#include "services/agent/server_access.hpp"

#include "services/agent/command_output.hpp"
#include "utils/log.hpp"

namespace vantreel::services::agent {

Awaitable<Result<ServerCommandOutput>> ServerAccess::run(std::string, std::string, std::stop_token,
                                                         std::optional<std::size_t>, CommandUse) {
  co_return make_error(std::string(kSshUnavailable));
}

Awaitable<ToolOutcome> ServerAccess::get_sudo_password(std::string) {
  co_return ToolOutcome::fail(std::string(kSshUnavailable));
}

Awaitable<ToolOutcome> ServerAccess::deploy_plugin(std::string, std::string, std::uint16_t, std::stop_token) {
  co_return ToolOutcome::fail(std::string(kSshUnavailable));
}

Awaitable<ToolOutcome> ServerAccess::upload_file(std::string, std::string, std::string, std::stop_token) {
  co_return ToolOutcome::fail(std::string(kSshUnavailable));
}

Awaitable<ToolOutcome> ServerAccess::download_file(std::string, std::string, std::string, std::stop_token) {
  co_return ToolOutcome::fail(std::string(kSshUnavailable));
}

namespace {

Awaitable<Result<ServerCommandOutput>> run_logged(ServerAccess& servers, std::string server_id, std::string command,
                                                  std::stop_token stop, std::string log_text,
                                                  std::optional<std::size_t> keep_last, CommandUse use) {
  if (log_text.empty()) log_text = command_log_size(command);
  log::infof(kLogTarget, "[AgentTools] SSH exec on {}: {}", server_id, log_text);
  auto op = servers.run(std::move(server_id), std::move(command), std::move(stop), keep_last, use);
  co_return co_await std::move(op);
}

}  // namespace

Awaitable<Result<ServerCommandOutput>> run_on_server(ServerAccess& servers, std::string server_id, std::string command,
                                                     std::stop_token stop, std::string log_text) {
  auto op = run_logged(servers, std::move(server_id), std::move(command), std::move(stop), std::move(log_text),
                       std::nullopt, CommandUse::Content);
  co_return co_await std::move(op);
}

std::string shown_text(const ServerCommandOutput& out, std::string text, bool cut_end) {
  return out.mask ? out.mask->apply(std::move(text), cut_end) : text;
}

ToolOutcome shape_server_output(const ServerCommandOutput& out) {
  const auto code = static_cast<std::int64_t>(out.exit_status);
  if (!out.mask) {
    std::string text = shape_kept_output(out.stdout_data, out.stdout_total(), out.stderr_data, out.stderr_total(), code);
    return {std::move(text), out.exit_status == 0};
  }
  // Content output is whole: masked before the shaping cuts it, so no form is cut in two; each
  // stream is counted with its masked text.
  std::string shown_out = shown_text(out, out.stdout_data);
  std::string shown_err = shown_text(out, out.stderr_data);
  const std::uint64_t out_total = out.stdout_total() - out.stdout_data.size() + shown_out.size();
  const std::uint64_t err_total = out.stderr_total() - out.stderr_data.size() + shown_err.size();
  std::string text = shape_kept_output(shown_out, out_total, shown_err, err_total, code);
  return {std::move(text), out.exit_status == 0};
}

Awaitable<ToolOutcome> exec_over_ssh(ServerAccess& servers, std::string command, std::string server_id,
                                     std::stop_token stop, std::string log_text, CommandUse use) {
  auto op = run_logged(servers, std::move(server_id), std::move(command), std::move(stop), std::move(log_text),
                       kCommandOutputKeep, use);
  Result<ServerCommandOutput> r = co_await std::move(op);
  if (!r) co_return ToolOutcome::fail(r.error());
  co_return shape_server_output(*r);
}

}  // namespace vantreel::services::agent
