#pragma once
// The one entry for the front end: commands by exact name, sync bodies on the calling thread,
// async bodies as tasks on the run time.
#include "ipc/app_handle.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vantreel::ipc {

struct Invocation {
  std::string name;
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  std::function<void(std::string json_text)> resolve;
  std::function<void(std::string json_text)> reject;
};

class Dispatcher {
 public:
  using SyncBody = std::function<Result<std::string>(const nlohmann::json& args, AppHandle& app)>;
  using AsyncBody =
      std::function<boost::asio::awaitable<Result<std::string>>(nlohmann::json args, AppHandle& app)>;

  Dispatcher(AppHandle& app, Runtime& rt);
  bool dispatch(Invocation inv);

  void add_sync(std::string name, SyncBody body);
  void add_async(std::string name, AsyncBody body);

 private:
  AppHandle& app_;
  Runtime& rt_;
  std::map<std::string, SyncBody, std::less<>> sync_;
  std::map<std::string, AsyncBody, std::less<>> async_;
};

void answer_unknown(Invocation& inv);

// Group registration (one file per group).
void register_settings_group(Dispatcher& d);

}  // namespace vantreel::ipc
