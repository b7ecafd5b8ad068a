// The usage statistics and news archive commands, end to end through the dispatcher.
#include "commands/career_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/use_future.hpp>

#include <stdexcept>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "support/fake_app.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::commands::career_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantreel::testing::Answer;

class CareerCommands : public ::testing::Test {
 protected:
  vantreel::testing::CommandReply call(const std::string& name, json args = json::object()) {
    return vantreel::testing::invoke_and_wait(dispatcher, name, std::move(args));
  }
  vantreel::testing::TempHome home;
  vantreel::testing::FakeApp app;
  ipc::Dispatcher dispatcher{app, app.runtime(), register_all_groups};
};

TEST_F(CareerCommands, StatisticsAnswerFromTheStoresUnderHome) {
  const std::string line = R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Hello"}]}})";
  vantreel::testing::write_all(home.path() / ".codex/sessions/2025/06/07/rollout-1.jsonl", line + "\n");

  auto history = call("ai_career_family_history", {{"family", "codex"}, {"offset", 0}, {"limit", 30}});
  ASSERT_TRUE(history.resolved) << history.text;
  ASSERT_EQ(history.value().size(), 1u);
  EXPECT_EQ(history.value()[0]["name"], "Hello");
  EXPECT_EQ(history.value()[0]["id"], "codex_native_rollout-1");

  auto heatmap = call("ai_career_heatmap");
  ASSERT_TRUE(heatmap.resolved) << heatmap.text;
  ASSERT_EQ(heatmap.value().size(), 1u);
  EXPECT_EQ(heatmap.value()[0]["count"], 1);
  EXPECT_TRUE(fs::exists(home.data_dir() / "cache/ai-career-heatmap-counts.json"));

  auto bytes = call("ai_career_token_bytes");
  ASSERT_TRUE(bytes.resolved) << bytes.text;
  EXPECT_EQ(bytes.value(), line.size() + 1);
}

TEST_F(CareerCommands, FamilyAndArgumentsAreCheckedBeforeAnyStoreIsRead) {
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {{{"family", "Claude"}, {"offset", 0}, {"limit", 1}}, "\"unknown family: Claude\""},
      {{{"family", "opencode "}, {"offset", 0}, {"limit", 1}}, "\"unknown family: opencode \""},
  };
  for (const auto& c : cases) {
    auto r = call("ai_career_family_history", c.args);
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.text, c.want);
  }
  for (json bad : {json{{"family", "codex"}, {"offset", -1}, {"limit", 1}},
                   json{{"family", "codex"}, {"offset", 1.5}, {"limit", 1}}, json{{"family", "codex"}, {"limit", 1}}}) {
    auto r = call("ai_career_family_history", bad);
    EXPECT_FALSE(r.resolved);
    EXPECT_NE(r.text.find("invalid args `offset` for command `ai_career_family_history`"), std::string::npos) << r.text;
  }
}

TEST_F(CareerCommands, ALostJobFailsWithItsJoinText) {
  auto job = []() -> std::string { throw std::runtime_error("worker panicked"); };
  std::optional<Result<std::string>> out;
  auto task = [&]() -> Awaitable<void> {
    auto op = run_job(app.runtime(), job, kHeatmapJoinFailed);
    out = co_await std::move(op);
  };
  auto f = boost::asio::co_spawn(app.runtime().executor(), task(), boost::asio::use_future);
  f.get();
  ASSERT_TRUE(out && !out->ok());
  EXPECT_EQ(out->error(), "heatmap task join failed: worker panicked");
  EXPECT_EQ(fmt::format(fmt::runtime(kHistoryJoinFailed), "x"), "history task join failed: x");
  EXPECT_EQ(fmt::format(fmt::runtime(kTokenJoinFailed), "x"), "token estimate task join failed: x");
}

TEST_F(CareerCommands, ArchiveSavesLoadsAndListsThroughTheDispatcher) {
  json items = json::array({{{"id", "1"}, {"source", "s"}, {"title", "t"}, {"url", "u1"}, {"published_at", "2025-06-07T10:00:00Z"}, {"rank", 3}},
                            {{"id", "2"}, {"source", "s"}, {"title", "t"}, {"url", "u2"}, {"published_at", "2025-06-06T10:00:00Z"}}});
  auto saved = call("pulse_save", {{"lang", "en"}, {"items", items}});
  ASSERT_TRUE(saved.resolved) << saved.text;
  EXPECT_EQ(saved.text, "2");

  auto loaded = call("pulse_load_all", {{"lang", "en"}});
  ASSERT_TRUE(loaded.resolved);
  EXPECT_EQ(loaded.text,
            R"([{"id":"1","source":"s","title":"t","url":"u1","published_at":"2025-06-07T10:00:00Z"},)"
            R"({"id":"2","source":"s","title":"t","url":"u2","published_at":"2025-06-06T10:00:00Z"}])");

  auto dates = call("pulse_list_dates", {{"lang", "en"}});
  ASSERT_TRUE(dates.resolved);
  EXPECT_EQ(dates.text, R"([["2025-06-07",1],["2025-06-06",1]])");

  auto empty = call("pulse_load_all", {{"lang", "zh-Hans"}});
  EXPECT_EQ(empty.text, "[]");
}

TEST_F(CareerCommands, OneUnreadableItemRejectsTheWholeSave) {
  json items = json::array({{{"id", "1"}, {"source", "s"}, {"title", "t"}, {"url", "u1"}},
                            {{"id", "2"}, {"source", "s"}, {"title", "t"}}});
  auto r = call("pulse_save", {{"lang", "en"}, {"items", items}});
  EXPECT_FALSE(r.resolved);
  EXPECT_NE(r.text.find("invalid args `items` for command `pulse_save`"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("missing field `url`"), std::string::npos) << r.text;
  auto bad_type = call("pulse_save", {{"lang", "en"}, {"items", json::array({{{"id", "1"}, {"source", "s"}, {"title", "t"}, {"url", "u"}, {"title_en", 5}}})}});
  EXPECT_FALSE(bad_type.resolved);
  auto no_lang = call("pulse_save", {{"items", json::array()}});
  EXPECT_NE(no_lang.text.find("invalid args `lang`"), std::string::npos) << no_lang.text;
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

}  // namespace
}  // namespace vantreel::commands::career_commands
