#pragma once
// The bridge between pages and the back end. A page sends {"id":…, "cmd":…, "args":{…}};
// program commands go to the dispatcher, "plugin:…" shell operations are checked against the
// capability and run on the shell. Each request is answered exactly once.
#include "shell/shell.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace vantreel::app {

class Application;

// id: the request's id as JSON text; ok: resolved or rejected; json: the value as JSON text.
using BridgeAnswer = std::function<void(std::string id, bool ok, std::string json)>;

void handle_bridge_request(Application& app, const shell::BridgeCall& call, BridgeAnswer answer);

// Scripts evaluated in a page to deliver an answer or an event to the bridge of frontend/src/bridge.
std::string answer_script(std::string_view id, bool ok, std::string_view json);
std::string event_script(std::string_view event, std::string_view payload_json);

// The same, as WebSocket text messages of the test host.
std::string answer_message(std::string_view id, bool ok, std::string_view json);
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace vantreel::app
