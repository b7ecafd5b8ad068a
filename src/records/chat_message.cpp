#include "records/chat_message.hpp"

#include <nlohmann/json.hpp>

#include "records/file_name.hpp"

namespace vantreel::records {

// The block records as read from an object; their "type" member is matched before and is read
// over as a key that names no field.
template <>
struct RecordDef<TextBlock> {
  static const RecordSchema& schema() {
    static const RecordSchema s = Record<TextBlock>("TextBlock").field("text", &TextBlock::text).build();
    return s;
  }
};
template <>
struct RecordDef<ToolUseBlock> {
  static const RecordSchema& schema() {
    static const RecordSchema s = Record<ToolUseBlock>("ToolUseBlock")
                                      .field("id", &ToolUseBlock::id)
                                      .field("name", &ToolUseBlock::name)
                                      .field("input", &ToolUseBlock::input)
                                      .build();
    return s;
  }
};
template <>
struct RecordDef<ToolResultBlock> {
  static const RecordSchema& schema() {
    static const RecordSchema s = Record<ToolResultBlock>("ToolResultBlock")
                                      .field("tool_use_id", &ToolResultBlock::tool_use_id)
                                      .field("content", &ToolResultBlock::content)
                                      .build();
    return s;
  }
};
template <>
struct RecordDef<ThinkingBlock> {
  static const RecordSchema& schema() {
    static const RecordSchema s = Record<ThinkingBlock>("ThinkingBlock")
                                      .field("thinking", &ThinkingBlock::thinking)
                                      .field("signature", &ThinkingBlock::signature)
                                      .omit_unset()
                                      .build();
    return s;
  }
};

namespace {

constexpr std::string_view kBlockTypes[] = {"text", "tool_use", "tool_result", "thinking"};

template <class B>
Status read_block_as(const nlohmann::ordered_json& object, ContentBlock& block) {
  Result<B> r = read_value<B>(object);
  if (!r.ok()) return Status::error(r.error());
  block = std::move(r).value();
  return {};
}

}  // namespace

Status ValueCodec<ContentBlock>::read(Source& s, ContentBlock& block) {
  nlohmann::ordered_json value;
  VANTREEL_TRY(s.read_json(value));
  if (!value.is_object()) return Status::error("invalid type: expected internally tagged enum ContentBlock");
  auto tag = value.find("type");
  if (tag == value.end()) return missing_field("type");
  if (!tag->is_string()) return Status::error("invalid type: expected variant identifier");
  const auto& type = tag->get_ref<const std::string&>();
  if (type == "text") return read_block_as<TextBlock>(value, block);
  if (type == "tool_use") return read_block_as<ToolUseBlock>(value, block);
  if (type == "tool_result") return read_block_as<ToolResultBlock>(value, block);
  if (type == "thinking") return read_block_as<ThinkingBlock>(value, block);
  return unknown_variant(type, kBlockTypes);
}

void ValueCodec<ContentBlock>::write(Writer& w, const ContentBlock& block) {
  w.begin_object();
  w.key("type");
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, TextBlock>) {
          w.string("text");
          w.key("text");
          w.string(b.text);
        } else if constexpr (std::is_same_v<B, ToolUseBlock>) {
          w.string("tool_use");
          w.key("id");
          w.string(b.id);
          w.key("name");
          w.string(b.name);
          w.key("input");
          w.json(b.input);
        } else if constexpr (std::is_same_v<B, ToolResultBlock>) {
          w.string("tool_result");
          w.key("tool_use_id");
          w.string(b.tool_use_id);
          w.key("content");
          w.string(b.content);
        } else {
          w.string("thinking");
          w.key("thinking");
          w.string(b.thinking);
          if (b.signature) {
            w.key("signature");
            w.string(*b.signature);
          }
        }
      },
      block);
  w.end_object();
}

Status ValueCodec<MessageContent>::read(Source& s, MessageContent& content) {
  return read_untagged(s, "MessageContent",
                       {[&](Source& v) -> Status {
                          std::string text;
                          VANTREEL_TRY(v.read_string(text));
                          content = std::move(text);
                          return {};
                        },
                        [&](Source& v) -> Status {
                          std::vector<ContentBlock> blocks;
                          VANTREEL_TRY(ValueCodec<std::vector<ContentBlock>>::read(v, blocks));
                          content = std::move(blocks);
                          return {};
                        }});
}

void ValueCodec<MessageContent>::write(Writer& w, const MessageContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) {
    w.string(*text);
  } else {
    ValueCodec<std::vector<ContentBlock>>::write(w, std::get<std::vector<ContentBlock>>(content));
  }
}

const RecordSchema& RecordDef<Message>::schema() {
  static const RecordSchema s = Record<Message>("Message")
                                    .field("role", &Message::role)
                                    .field("content", &Message::content)
                                    .build();
  return s;
}

Result<MessageContent> deserialize_message_content(const nlohmann::ordered_json& value) {
  return read_value<MessageContent>(value);
}

Result<std::vector<Message>> read_conversation(std::string_view text) { return read_text<std::vector<Message>>(text); }
std::string write_conversation(const std::vector<Message>& messages) { return write_pretty(messages); }
LoadResult<std::vector<Message>> load_conversation(const std::filesystem::path& path) {
  return load_file_with<std::vector<Message>>(path, read_conversation);
}
std::string write_message_compact(const Message& message) { return write_compact(message); }

Result<void> validate_conversation_key(std::string_view key) {
  return validate_file_name_component(key, "conversation key");
}

}  // namespace vantreel::records
