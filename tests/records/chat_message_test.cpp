#include "records/chat_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_expect.hpp"

namespace vantreel::records {
namespace {

using test::text_error;

constexpr const char* kNoVariant = "data did not match any variant of untagged enum MessageContent";

TEST(ChatMessage, ContentFormsReadAndWriteBack) {
  struct Case {
    std::string text;     // one message as stored
    std::string written;  // its compact form
  };
  const Case cases[] = {
      {R"({"role":"user","content":""})", R"({"role":"user","content":""})"},
      {R"({"content":"hi\n","role":"user","extra":{"a":[1]}})", R"({"role":"user","content":"hi\n"})"},
      {R"({"role":"assistant","content":[]})", R"({"role":"assistant","content":[]})"},
      {R"(["user","text"])", R"({"role":"user","content":"text"})"},
      // "type" need not come first on reading; the writer puts it first.
      {R"({"role":"assistant","content":[{"text":"a","type":"text"},)"
       R"({"type":"thinking","thinking":"hmm","signature":"sig"},{"type":"thinking","thinking":"t"},)"
       R"({"name":"ls","input":{"z":1,"a":[true,null,2.5]},"id":"t1","type":"tool_use"}]})",
       R"({"role":"assistant","content":[{"type":"text","text":"a"},)"
       R"({"type":"thinking","thinking":"hmm","signature":"sig"},{"type":"thinking","thinking":"t"},)"
       R"({"type":"tool_use","id":"t1","name":"ls","input":{"z":1,"a":[true,null,2.5]}}]})"},
      {R"({"role":"tool","content":[{"type":"tool_result","tool_use_id":"t1","content":"out","x":0}]})",
       R"({"role":"tool","content":[{"type":"tool_result","tool_use_id":"t1","content":"out"}]})"},
      {R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":null}]})",
       R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":null}]})"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Message>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(write_message_compact(*r), c.written) << c.text;
    auto back = read_text<Message>(c.written);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *r);
  }
  auto text_form = read_text<Message>(R"({"role":"user","content":""})");
  EXPECT_TRUE(std::holds_alternative<std::string>(text_form->content));
  auto block_form = read_text<Message>(R"({"role":"user","content":[]})");
  ASSERT_TRUE(std::holds_alternative<std::vector<ContentBlock>>(block_form->content));
  EXPECT_TRUE(std::get<std::vector<ContentBlock>>(block_form->content).empty());
}

TEST(ChatMessage, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"role":"user","content":null})", kNoVariant},
      {R"({"role":"user","content":5})", kNoVariant},
      {R"({"role":"user","content":{"type":"text","text":"a"}})", kNoVariant},
      {R"({"role":"user","content":["a","b"]})", kNoVariant},
      {R"({"role":"user","content":[{"type":"image","data":""}]})", kNoVariant},
      {R"({"role":"user","content":[{"text":"no type"}]})", kNoVariant},
      {R"({"role":"user","content":[{"type":"text"}]})", kNoVariant},
      {R"({"role":"user","content":[{"type":"text","text":1}]})", kNoVariant},
      {R"({"role":"user","content":[{"type":"tool_use","id":"t","name":"n"}]})", kNoVariant},
      {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":[]}]})", kNoVariant},
      {R"({"role":"user","content":[{"type":"thinking","thinking":"t","signature":1}]})", kNoVariant},
      {R"({"role":"user","content":[{"type":"text","text":"ok"},{"type":5}]})", kNoVariant},
      {R"({"role":"user","content":[["text","a"]]})", kNoVariant},
      {"{}", "missing field `role`"},
      {R"({"content":"x"})", "missing field `role`"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":5,"content":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"role":"user","role":"user","content":"x"})", "duplicate field `role`"},
      {R"(["user"])", "invalid length 1, expected struct Message with 2 elements"},
      {R"(["user","x","y"])", "trailing characters"},
      {R"("user")", "invalid type: string \"user\", expected struct Message"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(read_text<Message>(c.text)), c.error) << c.text;
}

TEST(ChatMessage, ConversationFileIsAPrettyArray) {
  auto empty = read_conversation("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(write_conversation({}), "[]");

  std::vector<Message> convo;
  convo.push_back(Message{"user", std::string("list files")});
  convo.push_back(Message{"assistant", std::vector<ContentBlock>{
                                           TextBlock{"ok"},
                                           ToolUseBlock{"t1", "ls", nlohmann::ordered_json::parse(R"({"path":"/"})")},
                                       }});
  const std::string pretty = write_conversation(convo);
  EXPECT_EQ(pretty,
            "[\n"
            "  {\n"
            "    \"role\": \"user\",\n"
            "    \"content\": \"list files\"\n"
            "  },\n"
            "  {\n"
            "    \"role\": \"assistant\",\n"
            "    \"content\": [\n"
            "      {\n"
            "        \"type\": \"text\",\n"
            "        \"text\": \"ok\"\n"
            "      },\n"
            "      {\n"
            "        \"type\": \"tool_use\",\n"
            "        \"id\": \"t1\",\n"
            "        \"name\": \"ls\",\n"
            "        \"input\": {\n"
            "          \"path\": \"/\"\n"
            "        }\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "]");
  auto back = read_conversation(pretty);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, convo);
  EXPECT_EQ(write_conversation(*back), pretty);

  // One bad message discards the whole conversation.
  EXPECT_EQ(text_error(read_conversation(R"([{"role":"user","content":"a"},{"role":"user","content":null}])")),
            kNoVariant);
}

TEST(ChatMessage, ContentFromAParsedValue) {
  auto text = deserialize_message_content(nlohmann::ordered_json("hello"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(std::get<std::string>(*text), "hello");
  auto blocks = deserialize_message_content(nlohmann::ordered_json::parse(R"([{"type":"text","text":"a"}])"));
  ASSERT_TRUE(blocks.ok());
  EXPECT_EQ(std::get<std::vector<ContentBlock>>(*blocks).size(), 1u);
  for (const char* bad : {"null", "{}", "[1]", "true"}) {
    auto r = deserialize_message_content(nlohmann::ordered_json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), kNoVariant);
  }
}

TEST(ChatMessage, ConversationKeyMustBeAPlainFileNamePart) {
  EXPECT_TRUE(validate_conversation_key("local").ok());
  EXPECT_TRUE(validate_conversation_key("3f2a-srv").ok());
  for (std::string bad : std::initializer_list<std::string>{"", ".", "../config", "a/b", "a\\b", "a:b", std::string("a\0b", 3)}) {
    auto r = validate_conversation_key(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("invalid conversation key", 0), 0u) << r.error();
  }
}

}  // namespace
}  // namespace vantreel::records
