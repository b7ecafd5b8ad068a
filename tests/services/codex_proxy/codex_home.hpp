#pragma once
// Points a Codex installation in a temporary HOME at the proxy, as applying a model to Codex
// does: the canonical config.toml, the key in auth.json and the relay file codex.json. One place,
// so the program's own Codex writer can take over here.
#include "utils/fs.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace vantreel::services::codex_proxy::test {

struct CodexModel {
  std::string proxy_base_url;     // what Codex calls: "http://127.0.0.1:PORT/v1"
  std::string provider_base_url;  // where the proxy relays to
  std::string api_key;
  std::string model_id;
};

inline void apply_codex_model(const std::filesystem::path& home, const CodexModel& m) {
  const std::string config =
      "model_provider = \"OpenAI\"\n"
      "model = \"gpt-5.5\"\n"
      "review_model = \"gpt-5.5\"\n"
      "model_reasoning_effort = \"xhigh\"\n"
      "disable_response_storage = true\n"
      "model_context_window = 1000000\n"
      "model_auto_compact_token_limit = 900000\n"
      "\n"
      "[model_providers.OpenAI]\n"
      "requires_openai_auth = true\n"
      "wire_api = \"responses\"\n"
      "base_url = \"" + m.proxy_base_url + "\"\n"
      "name = \"OpenAI\"\n";
  (void)write_file_atomic(home / ".codex" / "config.toml", config);
  (void)write_file_atomic(home / ".codex" / "auth.json", nlohmann::json{{"OPENAI_API_KEY", m.api_key}}.dump(2));
  nlohmann::json relay = {{"actualModel", m.model_id},      {"apiKey", m.api_key},
                          {"baseUrl", m.provider_base_url}, {"modelName", m.model_id},
                          {"relayMode", false},             {"responsesPassthrough", false}};
  (void)write_file_atomic(home / ".vantreel" / "codex.json", relay.dump(2));
}

}  // namespace vantreel::services::codex_proxy::test
