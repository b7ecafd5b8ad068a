#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/session_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace vantreel::services::codex_proxy {
namespace {

std::vector<Json> conversation(const std::string& text) { return {Json::object({{"role", "user"}, {"content", text}})}; }

TEST(SessionStore, EmptyKeysAndReasoningStoreNothing) {
  SessionStore store;
  store.put_history("", conversation("x"));
  EXPECT_FALSE(store.has_response(""));
  EXPECT_TRUE(store.get_history("").empty());

  store.put_call_reasoning("call_1", "first");
  store.put_call_reasoning("call_1", "");
  store.put_call_reasoning("", "orphan");
  EXPECT_EQ(store.get_call_reasoning("call_1"), "first");
  EXPECT_EQ(store.get_call_reasoning(""), std::nullopt);

  for (const char* content : {"1", "true", "null", R"({"text":"a"})", R"([{"x":"a"},{"text":3}])", R"("")", "[]"}) {
    SCOPED_TRACE(content);
    Json c = Json::parse(content);
    store.put_content_reasoning(c, "r");
    EXPECT_EQ(store.get_content_reasoning(c), std::nullopt);
  }
}

TEST(SessionStore, ContentKeyJoinsTextParts) {
  SessionStore store;
  store.put_content_reasoning(Json("abc"), "why");
  EXPECT_EQ(store.get_content_reasoning(Json::parse(R"([{"type":"output_text","text":"ab"},{"type":"output_text","text":"c"}])")),
            "why");
  EXPECT_EQ(store.get_content_reasoning(Json("abd")), std::nullopt);
  // The published 64-bit FNV-1a of "a".
  EXPECT_EQ(content_key(Json("a")), 0xaf63dc4c8601ec8cull);
}

TEST(SessionStore, KeepsTheNewest512AndRestoringRenews) {
  SessionStore store;
  for (int i = 0; i < 512; ++i) store.put_history("r" + std::to_string(i), conversation(std::to_string(i)));
  store.put_history("r0", conversation("again"));  // r0 becomes the newest
  store.put_history("r512", conversation("512"));
  EXPECT_TRUE(store.has_response("r0"));
  EXPECT_EQ(store.get_history("r0")[0]["content"], "again");
  EXPECT_FALSE(store.has_response("r1"));
  EXPECT_TRUE(store.has_response("r2"));
  EXPECT_TRUE(store.has_response("r512"));

  for (int i = 0; i < 513; ++i) store.put_call_reasoning("c" + std::to_string(i), "x");
  EXPECT_EQ(store.get_call_reasoning("c0"), std::nullopt);
  EXPECT_EQ(store.get_call_reasoning("c1"), "x");
  for (int i = 0; i < 513; ++i) store.put_content_reasoning(Json("t" + std::to_string(i)), "x");
  EXPECT_EQ(store.get_content_reasoning(Json("t0")), std::nullopt);
  EXPECT_EQ(store.get_content_reasoning(Json("t512")), "x");
}

TEST(SessionStore, ConcurrentUseStaysBounded) {
  SessionStore store;
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        std::string id = "t" + std::to_string(t) + "_" + std::to_string(i);
        store.put_history(id, conversation(id));
        store.put_call_reasoning(id, id);
        if (store.get_history(id).size() == 1) ++found;
      }
    });
  }
  for (auto& th : threads) th.join();
  int stored = 0;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 400; ++i) stored += store.has_response("t" + std::to_string(t) + "_" + std::to_string(i));
  }
  EXPECT_EQ(stored, 512);
  EXPECT_GT(found.load(), 0);
}

TEST(Ids, ShapeAndAlphabet) {
  std::string out = "x";
  random_base36(10, out);
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(out.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 1), std::string::npos);
  EXPECT_EQ(new_response_id().size(), 21u);
  EXPECT_EQ(new_response_id().rfind("resp_", 0), 0u);
  EXPECT_EQ(new_call_id().size(), 15u);
  EXPECT_EQ(new_call_id().rfind("call_", 0), 0u);
  // Every symbol turns up in a long draw, and ids do not repeat.
  std::string many;
  random_base36(20000, many);
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 36u);
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(new_call_id());
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
