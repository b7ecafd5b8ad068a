#include "utils/platform/single_instance.hpp"

#include <nlohmann/json.hpp>

#include "utils/json_string.hpp"

namespace vantreel::platform {

std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void decode_hand_over(const std::string& data, std::vector<std::string>& args, std::string& cwd) {
  // The message is two levels deep; anything nested deeper is not one of ours and is not parsed.
  if (data.size() > kMaxHandOver || json_string::nests_deeper_than(data, 2)) return;
  auto j = nlohmann::json::parse(data, nullptr, false);
  if (!j.is_object()) return;
  if (auto a = j.find("args"); a != j.end() && a->is_array())
    for (auto& v : *a)
      if (v.is_string()) args.push_back(v.get<std::string>());
  if (auto c = j.find("cwd"); c != j.end() && c->is_string()) cwd = c->get<std::string>();
}

}  // namespace vantreel::platform
