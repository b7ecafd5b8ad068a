#pragma once
// Points a Codex installation in a temporary HOME at the proxy with the program's own Codex
// writer (config.toml, auth.json, the relay file codex.json); only the proxy's port in
// config.toml is then moved to the test's ephemeral one.
#include "records/model_info.hpp"
#include "services/tool_config/codex_canonical.hpp"
#include "services/tool_config/codex_writer.hpp"
#include "utils/fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantreel::services::codex_proxy::server::test {

struct CodexModel {
  std::uint16_t proxy_port;       // where the test's proxy listens
  std::string provider_base_url;  // where the proxy relays to
  std::string api_key;
  std::string model_id;
};

inline void apply_codex_model(const std::filesystem::path& home, const CodexModel& m) {
  records::ModelInfo model;
  model.name = "Chat-only provider";
  model.model = m.model_id;
  model.base_url = m.provider_base_url;
  model.api_key = m.api_key;
  model.protocol = "openai";
  auto applied = tool_config::apply_codex("codex", model);
  ASSERT_TRUE(applied.success) << applied.message;

  auto config_path = home / ".codex" / "config.toml";
  auto text = read_file(config_path);
  ASSERT_TRUE(text.ok()) << text.error();
  const std::string from(tool_config::kCodexProxyBaseUrl);
  auto at = text->find(from);
  ASSERT_NE(at, std::string::npos) << *text;
  text->replace(at, from.size(), "http://127.0.0.1:" + std::to_string(m.proxy_port) + "/v1");
  ASSERT_TRUE(write_file_atomic(config_path, *text).ok());
}

}  // namespace vantreel::services::codex_proxy::server::test
