#include "services/tool_config/json_file.hpp"
#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include <vector>

#include "services/tool_config/config_text.hpp"
#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/json_string.hpp"

namespace vantreel::services::tool_config {

namespace {

std::vector<std::string_view> split_dotted(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

Result<nlohmann::json> parse_json(std::string_view text, JsonSyntax syntax) {
  if (text.starts_with("\xEF\xBB\xBF")) return make_error("a byte-order mark is not JSON");
  std::string body = syntax == JsonSyntax::WithComments ? strip_json_comments(text) : std::string(text);
  // A value nested this deep could not be copied or written back safely: such a file is refused
  // and left as it is, like any other file we cannot parse.
  if (json_string::nests_deeper_than(body))
    return make_error(fmt::format("nested deeper than {} levels", json_string::kMaxJsonDepth));
  try {
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return make_error(e.what());
  }
}

}  // namespace

std::string strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      std::size_t lf = text.find('\n', i + 2);
      if (lf == std::string_view::npos) return out;
      i = lf - 1;  // the line feed is copied next
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return out;
      i = close + 1;
    } else {
      out += c;
    }
  }
  return out;
}

records::LoadResult<nlohmann::json> load_json_file(const std::filesystem::path& path, JsonSyntax syntax) {
  return records::load_file_with<nlohmann::json>(path, [&](std::string_view text) { return parse_json(text, syntax); });
}

std::optional<nlohmann::json> read_jsonc_file(const std::filesystem::path& path) {
  auto loaded = load_json_file(path, JsonSyntax::WithComments);
  if (!loaded.loaded()) return std::nullopt;
  return std::move(loaded.value);
}

Result<nlohmann::json> load_json_object(const std::filesystem::path& path) {
  auto loaded = load_json_file(path);
  if (loaded.missing()) return nlohmann::json::object();
  if (!loaded.loaded())
    return make_error(
        fmt::format("{} could not be read as JSON ({}); it was left unchanged", platform::path_text(path), loaded.error));
  if (loaded.value.is_null()) return nlohmann::json::object();
  if (!loaded.value.is_object())
    return make_error(fmt::format("{} does not hold a JSON object; it was left unchanged", platform::path_text(path)));
  return std::move(loaded.value);
}

Result<void> write_json_file(const std::filesystem::path& path, const nlohmann::json& value,
                             std::optional<std::filesystem::perms> perms) {
  ensure_parent_dir(path);
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return make_error(e.what());
  }
  if (auto written = write_tool_file(path, text, perms); !written)
    return make_error(fmt::format("Failed to write {}: {}", platform::path_text(path), written.error()));
  return {};
}

std::optional<std::string> model_info_field(const records::ModelInfo& info, std::string_view field) {
  if (field == "name") return info.name;
  if (field == "model") return info.model;
  if (field == "apiKey" || field == "api_key") return info.api_key;
  if (field == "baseUrl" || field == "base_url") return info.base_url;
  if (field == "protocol") return info.protocol;
  if (field == "anthropicUrl" || field == "anthropic_url") return info.anthropic_url;
  return std::nullopt;
}

std::optional<nlohmann::json> json_get_dotted(const nlohmann::json& value, std::string_view path) {
  const nlohmann::json* at = &value;
  for (auto part : split_dotted(path)) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(part);
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  return *at;
}

void json_remove_dotted(nlohmann::json& value, std::string_view path) {
  auto parts = split_dotted(path);
  nlohmann::json* at = &value;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!at->is_object()) return;
    auto it = at->find(parts[i]);
    if (it == at->end()) return;
    at = &*it;
  }
  if (at->is_object()) at->erase(std::string(parts.back()));
}

}  // namespace vantreel::services::tool_config
