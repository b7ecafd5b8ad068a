#pragma once
// The bridge between pages and the back end. A page sends {"id":…, "cmd":…, "args":{…}}
// (bridge_request.hpp reads it); program commands go to the dispatcher, "plugin:…" shell
// operations are checked against the capability and run on the shell. Each request that
// carries an id is answered exactly once, whatever it holds; a handler that throws is answered
// with the exception's text.
//
// Threads: handle_bridge_request may be called on any thread. Asynchronous commands go to the
// run time at once; synchronous commands and shell operations run on the event-loop thread,
// except those that read a user-named file (set_avatar, image from a path), which run on the
// blocking pool. Pages in "tool-*" windows reach shell operations only: their pages call no
// program command.
#include "app/shell_operations.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace vantreel::app {

// id: the request's id as JSON text; ok: resolved or rejected; json: the value as JSON text.
using BridgeAnswer = std::function<void(std::string id, bool ok, std::string json)>;

void handle_bridge_request(BridgeHost& host, const shell::BridgeCall& call, BridgeAnswer answer);

// Answers a frame that was refused before it was read whole (over the size limit).
void answer_oversized_request(std::string_view prefix, const BridgeAnswer& answer);

// Scripts evaluated in a page to deliver an answer or an event to the page's script API.
std::string answer_script(std::string_view id, bool ok, std::string_view json);
std::string event_script(std::string_view event, std::string_view payload_json);

// The same, as WebSocket text messages of the test host.
std::string answer_message(std::string_view id, bool ok, std::string_view json);
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace vantreel::app
