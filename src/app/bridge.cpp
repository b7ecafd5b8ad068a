#include "app/bridge.hpp"

#include "app/bridge_request.hpp"
#include "app/capability.hpp"
#include "utils/exception_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <memory>

namespace vantreel::app {

namespace {

std::string quote(std::string_view s) { return dump_for_page(nlohmann::json(std::string(s))); }

std::string failure_text(const std::exception_ptr& e) { return exception_text(e, "the call failed"); }

// Runs `work` and answers what it gives; whatever it throws is answered as a failure.
template <class F>
void guarded(const std::string& id, const BridgeAnswer& answer, F work) {
  try {
    work();
  } catch (...) {
    answer(id, false, quote(failure_text(std::current_exception())));
  }
}

// Program commands that read a file the user named, kept off the event-loop thread.
bool reads_user_file(std::string_view cmd) { return cmd == "set_avatar"; }

void run_operation(BridgeHost& host, const BridgeRequest& req, const std::string& caller, const BridgeAnswer& answer) {
  guarded(req.id, answer, [&] {
    auto r = run_shell_operation(host, req.cmd, req.args, caller);
    if (r) answer(req.id, true, dump_for_page(*r));
    else answer(req.id, false, quote(r.error()));
  });
}

void shell_operation(BridgeHost& host, std::shared_ptr<BridgeRequest> req, const shell::BridgeCall& call,
                     BridgeAnswer answer) {
  if (auto ok = check_shell_operation(req->cmd, call.window_label, call.local_origin); !ok) {
    answer(req->id, false, quote(ok.error()));
    return;
  }
  auto task = [&host, req, caller = call.window_label, answer = std::move(answer)] {
    run_operation(host, *req, caller, answer);
  };
  if (is_blocking_operation(req->cmd)) host.run_blocking(std::move(task));
  else host.run_on_ui(std::move(task));
}

void program_command(BridgeHost& host, std::shared_ptr<BridgeRequest> req, const shell::BridgeCall& call,
                     BridgeAnswer answer) {
  // Program commands need no grant, but only the embedded front end reaches them, and the tool
  // pages call none.
  if (!call.local_origin || is_tool_window(call.window_label)) {
    answer(req->id, false, quote(fmt::format("Command {} not allowed by ACL", req->cmd)));
    return;
  }
  if (!req->args.is_object()) {
    answer(req->id, false, quote(fmt::format("invalid args for command `{}`: expected an object of named arguments", req->cmd)));
    return;
  }
  auto task = [&host, req, answer = std::move(answer)] {
    guarded(req->id, answer, [&] {
      std::string id = req->id;
      host.invoke_command(std::move(req->cmd), std::move(req->args),
                          [answer, id](bool ok, std::string json) { answer(id, ok, std::move(json)); });
    });
  };
  if (host.is_async_command(req->cmd)) task();  // to the run time at once
  else if (reads_user_file(req->cmd)) host.run_blocking(std::move(task));
  else host.run_on_ui(std::move(task));
}

}  // namespace

namespace {

BridgeAnswer capped(BridgeAnswer answer) {
  return [answer = std::move(answer)](std::string id, bool ok, std::string json) {
    if (json.size() <= kMaxAnswerBytes) {
      answer(std::move(id), ok, std::move(json));
      return;
    }
    std::string().swap(json);  // the large text goes before the answer is sent
    answer(std::move(id), false, quote(fmt::format("the answer is larger than {} MiB", kMaxAnswerBytes / (1024 * 1024))));
  };
}

}  // namespace

void handle_bridge_request(BridgeHost& host, const shell::BridgeCall& call, BridgeAnswer raw_answer) {
  BridgeAnswer answer = capped(std::move(raw_answer));
  std::optional<std::string> id;
  try {
    auto read = read_bridge_request(call.request_json);
    if (auto* failure = std::get_if<RequestFailure>(&read)) {
      if (failure->id) answer(*failure->id, false, quote(failure->message));
      return;
    }
    auto req = std::make_shared<BridgeRequest>(std::move(std::get<BridgeRequest>(read)));
    id = req->id;
    if (is_shell_operation(req->cmd)) shell_operation(host, std::move(req), call, std::move(answer));
    else program_command(host, std::move(req), call, std::move(answer));
  } catch (...) {
    if (id && answer) answer(*id, false, quote(failure_text(std::current_exception())));
  }
}

void answer_oversized_request(std::string_view prefix, const BridgeAnswer& answer) {
  if (auto id = peek_request_id(prefix))
    answer(*id, false, quote(fmt::format("the request is larger than {} MiB", kMaxRequestBytes / (1024 * 1024))));
}

std::string answer_script(std::string_view id, bool ok, std::string_view json) {
  return fmt::format("window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.answer({},{},{});", id, ok ? "true" : "false",
                     json);
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.event({},{});", quote(event), payload_json);
}

std::string answer_message(std::string_view id, bool ok, std::string_view json) {
  return fmt::format("{{\"id\":{},\"ok\":{},\"value\":{}}}", id, ok ? "true" : "false", json);
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}", quote(event), payload_json);
}

}  // namespace vantreel::app
