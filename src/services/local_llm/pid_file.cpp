#include "services/local_llm/pid_file.hpp"

#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace vantreel::services::local_llm {

std::filesystem::path llama_server_pid_path() { return platform::data_dir() / "llama-server.pid"; }

std::optional<int> read_llama_server_pid() {
  auto text = read_file(llama_server_pid_path());
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("pid");
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  auto pid = it->get<std::int64_t>();
  if (pid <= 0 || pid > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(pid);
}

void remove_llama_server_pid() {
  std::error_code ec;
  std::filesystem::remove(llama_server_pid_path(), ec);
}

}  // namespace vantreel::services::local_llm
