#pragma once
// Running a pinned outside tool (tests/peers) as a real peer without letting it reach the network,
// and the scripted answer a Responses client is given.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::testing {

// Runs `program` with `args` in <home>/work, with HOME (and CODEX_HOME) in the temporary home,
// every proxy variable pointing at a closed loopback port (so nothing leaves the machine unless
// it goes to loopback), `extra_env` added and the usual provider keys removed from the
// environment. Stopped after `limit`. Failures to start are test failures; the output is empty then.
platform::ProcessOutput run_offline_peer(const TempHome& home, const std::filesystem::path& program,
                                         std::vector<std::string> args, std::chrono::milliseconds limit,
                                         std::vector<std::pair<std::string, std::string>> extra_env = {});

// A Chat Completions answer that says `text`, streamed or whole as the request asks.
ScriptedReply chat_completions_reply(const RecordedRequest& req, const std::string& text);

// A Responses event stream whose one message says `text`.
std::vector<std::string> responses_text_stream(std::string_view text);

}  // namespace vantreel::testing
