#include "app/bridge_request.hpp"

#include <gtest/gtest.h>

namespace vantreel::app::test {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeRequest, FramesThatCannotBeReadAreAnsweredWhenTheyCarryAnId) {
  struct Case {
    const char* what;
    std::string frame;
    std::optional<std::string> id;  // the id the failure is answered with
    std::string message;
  } cases[] = {
      {"not JSON", "not json", std::nullopt, "the request is not valid JSON"},
      {"an array", "[1,2]", std::nullopt, "the request is not an object"},
      {"no id", R"({"cmd":"get_settings"})", std::nullopt, "no id"},
      {"a text id", R"({"id":"4","cmd":"get_settings"})", std::nullopt, "no id"},
      {"a fractional id", R"({"id":4.5,"cmd":"get_settings"})", std::nullopt, "no id"},
      {"a command that is no text", R"({"id":3,"cmd":5})", "3", "the request names no command"},
      {"cut off after the id", R"({"id":4,"cmd":"x","args":{"a":)", "4", "the request is not valid JSON"},
      {"an id only inside the arguments", R"({"args":{"id":9},"cmd":)", std::nullopt, "the request is not valid JSON"},
      {"an id with a leading zero", R"({"id":04,"cmd":"x"})", std::nullopt, "the request is not valid JSON"},
      {"a broken escape", R"({"id":12,"cmd":"x\q"})", "12", "the request is not valid JSON"},
      {"nested 100,000 deep", R"({"id":5,"cmd":"get_settings","args":{"a":)" + nested(100000) + "}}", "5",
       "the request is nested deeper than 128 levels"},
      {"nested just over the limit", R"({"id":6,"cmd":"x","args":)" + nested(128) + "}", "6",
       "the request is nested deeper than 128 levels"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_bridge_request(c.frame);
    auto* failure = std::get_if<RequestFailure>(&r);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->id, c.id);
    EXPECT_EQ(failure->message, c.message);
  }
}

TEST(BridgeRequest, TextsReadAsUnicodeWithBrokenPartsReplaced) {
  struct Case {
    const char* what;
    std::string frame;
    std::string text;  // args.t as read
  } cases[] = {
      {"a whole emoji", R"({"id":1,"cmd":"c","args":{"t":"\ud83d\ude00"}})", "\xF0\x9F\x98\x80"},
      {"half an emoji (high)", R"({"id":1,"cmd":"c","args":{"t":"a\ud83db"}})", "a\xEF\xBF\xBD" "b"},
      {"half an emoji at the end", R"({"id":1,"cmd":"c","args":{"t":"\ud83d"}})", "\xEF\xBF\xBD"},
      {"a lone low half", R"({"id":1,"cmd":"c","args":{"t":"\ude00x"}})", "\xEF\xBF\xBDx"},
      {"two high halves", R"({"id":1,"cmd":"c","args":{"t":"\ud83d\ud83d\ude00"}})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"raw bytes that are not UTF-8", "{\"id\":1,\"cmd\":\"c\",\"args\":{\"t\":\"a\xFF\xFE\"}}", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an escaped backslash before u", R"({"id":1,"cmd":"c","args":{"t":"\\ud83d"}})", "\\ud83d"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_bridge_request(c.frame);
    auto* req = std::get_if<BridgeRequest>(&r);
    ASSERT_NE(req, nullptr) << std::get<RequestFailure>(r).message;
    EXPECT_EQ(req->id, "1");
    EXPECT_EQ(req->args["t"], c.text);
  }
}

TEST(BridgeRequest, ArgumentsDefaultToAnObjectAndKeepTheirShape) {
  auto r = read_bridge_request(R"({"id":2,"cmd":"get_settings"})");
  ASSERT_TRUE(std::holds_alternative<BridgeRequest>(r));
  EXPECT_EQ(std::get<BridgeRequest>(r).args, nlohmann::json::object());
  r = read_bridge_request(R"({"id":2,"cmd":"x","args":null})");
  EXPECT_EQ(std::get<BridgeRequest>(r).args, nlohmann::json::object());
  r = read_bridge_request(R"({"id":18446744073709551615,"cmd":"x","args":[1]})");
  ASSERT_TRUE(std::holds_alternative<BridgeRequest>(r));
  EXPECT_EQ(std::get<BridgeRequest>(r).id, "18446744073709551615");
  EXPECT_EQ(std::get<BridgeRequest>(r).args, nlohmann::json::array({1})) << "the caller decides on non-objects";
  // Nesting up to the limit is read.
  r = read_bridge_request(R"({"id":7,"cmd":"x","args":)" + nested(127) + "}");
  EXPECT_TRUE(std::holds_alternative<BridgeRequest>(r));
}

TEST(BridgeRequest, AnOverlongFrameIsRefusedWithTheIdOfItsFirstBytes) {
  std::string frame = R"({"id":77,"cmd":"set_avatar","args":{"sourcePath":")" + std::string(kMaxRequestBytes, 'a') + "\"}}";
  auto r = read_bridge_request(frame);
  auto* failure = std::get_if<RequestFailure>(&r);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->id, "77");
  EXPECT_EQ(failure->message, "the request is larger than 16 MiB");
  EXPECT_EQ(peek_request_id(std::string_view(frame).substr(0, 4096)), "77");
  EXPECT_EQ(peek_request_id(R"({ "cmd" : "x", "id" : -3 , )"), "-3");
  EXPECT_EQ(peek_request_id(R"({"cmd":"id","x":1)"), std::nullopt) << "a value named id is no key";
}

TEST(BridgeRequest, PageTextsAreValidUtf8) {
  EXPECT_EQ(dump_for_page(nlohmann::json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vantreel::app::test
