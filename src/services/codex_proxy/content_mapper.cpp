#include "services/codex_proxy/content_mapper.hpp"

#include <string_view>

namespace vantreel::services::codex_proxy {
namespace {

bool is_text_type(std::string_view type) {
  return type == "text" || type == "input_text" || type == "output_text";
}

// An image without a usable URL: providers refuse an image part whose URL is empty, so it is
// named in text instead.
Json image_omitted() {
  Json out = Json::object();
  out["text"] = "[image omitted: it had no usable URL]";
  out["type"] = "text";
  return out;
}

}  // namespace

Json map_content_part(const Json& part) {
  const std::string* type = string_member(part, "type");
  if (type == nullptr) return part;
  if (is_text_type(*type)) {
    const std::string* text = string_member(part, "text");
    Json out = Json::object();
    out["text"] = text != nullptr ? *text : std::string();
    out["type"] = "text";
    return out;
  }
  if (*type == "image_url") {
    Json image;
    const Json* url = member(part, "image_url");
    if (url != nullptr && url->is_string()) {
      image = Json::object({{"url", *url}});
    } else if (url != nullptr && url->is_object()) {
      image = *url;
    }
    const std::string* text = string_member(image, "url");
    if (text == nullptr || text->empty()) return image_omitted();
    Json out = Json::object();
    out["image_url"] = std::move(image);
    out["type"] = "image_url";
    return out;
  }
  if (*type == "input_image") {
    const std::string* url = string_member(part, "image_url");
    if (url == nullptr || url->empty()) return image_omitted();
    Json out = Json::object();
    out["image_url"] = Json::object({{"url", *url}});
    out["type"] = "image_url";
    return out;
  }
  if (*type == "input_file") {
    Json file = Json::object();
    for (const char* key : {"file_data", "file_id", "file_url", "filename"}) {
      const Json* value = member(part, key);
      if (value != nullptr && !value->is_null()) file[key] = *value;
    }
    Json out = Json::object();
    out["file"] = std::move(file);
    out["type"] = "file";
    return out;
  }
  return part;
}

Json flatten_message_content(const Json* content) {
  if (content == nullptr || content->is_null()) return "";
  if (content->is_string()) return *content;
  if (content->is_array()) {
    if (content->empty()) return "";
    bool needs_parts = false;
    for (const auto& element : *content) {
      const std::string* type = string_member(element, "type");
      if (type != nullptr && !is_text_type(*type)) {
        needs_parts = true;
        break;
      }
    }
    if (!needs_parts) {
      std::string joined;
      for (const auto& element : *content) {
        if (const std::string* text = string_member(element, "text")) joined += *text;
      }
      return joined;
    }
    Json parts = Json::array();
    for (const auto& element : *content) parts.push_back(map_content_part(element));
    return parts;
  }
  // Booleans, numbers and objects: their compact JSON text, object keys in byte order.
  return compact(sorted_keys(*content));
}

}  // namespace vantreel::services::codex_proxy
