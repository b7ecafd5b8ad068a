#pragma once
// One message of a conversation of the built-in agent, with its content: a plain text or a list
// of content blocks. A saved conversation is a list of messages, oldest first.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "records/codec.hpp"
#include "records/load_result.hpp"
#include "utils/result.hpp"

namespace vantreel::records {

struct TextBlock {
  std::string text;
  bool operator==(const TextBlock&) const = default;
};

struct ToolUseBlock {
  std::string id;
  std::string name;
  nlohmann::ordered_json input;
  bool operator==(const ToolUseBlock&) const = default;
};

struct ToolResultBlock {
  std::string tool_use_id;
  std::string content;
  bool operator==(const ToolResultBlock&) const = default;
};

struct ThinkingBlock {
  std::string thinking;
  std::optional<std::string> signature;
  bool operator==(const ThinkingBlock&) const = default;
};

using ContentBlock = std::variant<TextBlock, ToolUseBlock, ToolResultBlock, ThinkingBlock>;

// Either a text (written as a JSON string) or a list of blocks (written as an array).
using MessageContent = std::variant<std::string, std::vector<ContentBlock>>;

struct Message {
  std::string role;  // "user", "assistant", "tool"
  MessageContent content;
  bool operator==(const Message&) const = default;
};

// A block is an object whose "type" names its kind; the writer puts "type" first.
template <>
struct ValueCodec<ContentBlock> {
  static Status read(Source& s, ContentBlock& block);
  static void write(Writer& w, const ContentBlock& block);
};

// The text form is tried first, then the block list; anything else fails with
// "data did not match any variant of untagged enum MessageContent".
template <>
struct ValueCodec<MessageContent> {
  static Status read(Source& s, MessageContent& content);
  static void write(Writer& w, const MessageContent& content);
};

template <>
struct RecordDef<Message> {
  static const RecordSchema& schema();
};

// Reads a message's content from the already parsed value of its "content" key.
Result<MessageContent> deserialize_message_content(const nlohmann::ordered_json& value);

// The deepest tool input a saved conversation holds and still reads back: the reader's limit less
// the four levels around an input (the list, the message, its block list, the block).
inline constexpr std::size_t kMaxToolInputDepth = kMaxRecordDepth - 4;

// A saved conversation: a pretty array of messages, oldest first.
Result<std::vector<Message>> read_conversation(std::string_view text);
std::string write_conversation(const std::vector<Message>& messages);
LoadResult<std::vector<Message>> load_conversation(const std::filesystem::path& path);
// One message, compact.
std::string write_message_compact(const Message& message);

// The conversation key names the saved file ("{key}.json"); it must be a plain file-name part.
Result<void> validate_conversation_key(std::string_view key);

}  // namespace vantreel::records
