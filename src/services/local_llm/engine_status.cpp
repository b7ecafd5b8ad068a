#include "services/local_llm/engine_status.hpp"

#include <nlohmann/json.hpp>

#include "services/local_llm/engine_names.hpp"
#include "services/local_llm/engine_versions.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::local_llm {

std::string engine_status_json(const records::EngineVersionMap& versions, const std::optional<std::string>& runtime,
                               const std::filesystem::path& data_dir,
                               const std::function<std::optional<std::filesystem::path>()>& find_llama_server) {
  const std::filesystem::path root = data_dir / "llama-server";
  nlohmann::json llama = {{"name", "llama-server"}, {"installed", false}, {"version", ""},
                          {"binaryNames", nlohmann::json::array()}};
  if (!runtime || *runtime == "llama-server") {
    llama["installed"] = find_llama_server && find_llama_server().has_value();
    llama["version"] = installed_llama_build(root / "bin").value_or("");
    llama["binaryNames"] = list_llama_build_dirs(root / "bin");
  }
  auto latest = [&](const char* engine) -> nlohmann::json {
    auto it = versions.find(engine);
    return it == versions.end() ? nlohmann::json(nullptr) : nlohmann::json(it->second.version);
  };
  auto llama_latest = latest("llama-server");
  llama["latestVersion"] = llama_latest.is_null() ? nlohmann::json(std::string(kDefaultLlamaTag)) : llama_latest;
  llama["installDir"] = platform::utf8_lossy(platform::path_text(root));
  nlohmann::json engines = nlohmann::json::array();
  engines.push_back(std::move(llama));
  for (const char* engine : {"vllm", "sglang"})
    engines.push_back({{"installed", false}, {"latestVersion", latest(engine)}, {"name", engine}, {"version", ""}});
  nlohmann::json reply = {{"engines", std::move(engines)}};
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantreel::services::local_llm
