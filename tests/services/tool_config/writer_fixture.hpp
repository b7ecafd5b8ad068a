#pragma once
// What the tool-writer tests share: a ModelInfo builder, file modes, and running a real outside
// CLI against a scripted loopback Chat Completions upstream with every other connection sent to
// a closed loopback port, so nothing leaves the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/model_info.hpp"
#include "support/file_access.hpp"
#include "support/offline_peer.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::testing {

inline records::ModelInfo model_info(std::optional<std::string> id, std::optional<std::string> name,
                                     std::optional<std::string> url, std::optional<std::string> key,
                                     std::optional<std::string> protocol = std::nullopt) {
  records::ModelInfo m;
  m.model = std::move(id);
  m.name = std::move(name);
  m.base_url = std::move(url);
  m.api_key = std::move(key);
  m.protocol = std::move(protocol);
  return m;
}

#ifndef _WIN32
inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
#endif

// A file only its owner may use: exactly 0600 on POSIX, an owner-only access list on Windows.
inline ::testing::AssertionResult is_secret_file(const std::filesystem::path& p) {
#ifdef _WIN32
  return is_owner_only(p);
#else
  unsigned mode = file_mode(p);
  if (mode == 0600) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << p << " has mode " << std::oct << mode;
#endif
}

inline nlohmann::json read_json(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return nlohmann::json::parse(in);
}

// A Chat Completions answer that says `text`, streamed or whole as the request asks.
inline ScriptedReply chat_reply(const RecordedRequest& req, const std::string& text) {
  return chat_completions_reply(req, text);
}

// Runs a pinned CLI from tests/peers in a work folder of the temporary home.
inline platform::ProcessOutput run_peer_cli(const TempHome& home, const std::string& bin,
                                            std::vector<std::string> args, std::chrono::milliseconds limit,
                                            std::vector<std::pair<std::string, std::string>> extra_env = {}) {
  return run_offline_peer(home, std::filesystem::path(VANTREEL_PEERS_BIN) / bin, std::move(args), limit,
                          std::move(extra_env));
}

}  // namespace vantreel::testing

namespace vantreel::records {
// Readable failures for the readers' answers.
inline void PrintTo(const ModelInfo& m, std::ostream* os) {
  auto field = [&](const char* name, const std::optional<std::string>& v) {
    *os << name << '=' << (v ? '"' + *v + '"' : std::string("unset")) << ' ';
  };
  field("model", m.model);
  field("name", m.name);
  field("baseUrl", m.base_url);
  field("apiKey", m.api_key);
  field("protocol", m.protocol);
}
}  // namespace vantreel::records
