#include "services/model_manager.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "records/codec.hpp"
#include "support/scripted_http_server.hpp"
#include "services/secret_envelope.hpp"
#include "support/file_access.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using vantreel::testing::read_all;
using vantreel::testing::write_all;
using namespace std::chrono_literals;
using vantreel::records::ModelConfig;
using vantreel::records::ModelType;
using vantreel::services::AddModelInput;
using vantreel::services::ModelManager;
using vantreel::services::UpdateModelInput;
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;

namespace {

class ModelListTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  fs::path exe_dir = home.path() / "exe";

  ModelManager manager() const {
    return ModelManager({.executable_dir = exe_dir, .timeouts = {.test = 2000ms, .ping_request = 300ms}});
  }
  fs::path models_file() const { return home.data_dir() / "config" / "models.json"; }

  nlohmann::ordered_json file_json() const { return nlohmann::ordered_json::parse(read_all(models_file())); }

  ModelConfig add(std::string name, std::string base_url, std::string key = "") const {
    AddModelInput in;
    in.name = std::move(name);
    in.base_url = std::move(base_url);
    if (!key.empty()) in.api_key = std::move(key);
    auto r = manager().add_model(in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : ModelConfig{};
  }

  void TearDown() override { vantreel::services::set_local_server_snapshot(nullptr); }
};

TEST_F(ModelListTest, AddedModelIsWrittenPrettyWithItsKeyEnveloped) {
  AddModelInput in;
  in.name = "GPT";
  in.base_url = "https://api.example.com/v1";
  in.api_key = "sk-plain";
  in.model_id = "gpt-x";
  in.anthropic_url = "";
  auto added = manager().add_model(in);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->internal_id.rfind("m-", 0), 0u);
  EXPECT_EQ(added->internal_id.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  EXPECT_EQ(added->type, ModelType::CLOUD);

  const std::string text = read_all(models_file());
  EXPECT_EQ(text.rfind("[\n  {\n    \"internalId\": \"m-", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find("sk-plain"), std::string::npos) << "the key never reaches the disk in clear";

  auto j = file_json();
  ASSERT_EQ(j.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : j[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"internalId", "name", "modelId", "baseUrl", "apiKey", "anthropicUrl", "type"}));
  EXPECT_EQ(j[0]["anthropicUrl"], "");
  EXPECT_EQ(vantreel::services::decrypt_api_key(j[0]["apiKey"].get<std::string>()), "sk-plain");
  EXPECT_EQ(vantreel::services::decrypt_api_key(added->api_key), "sk-plain");

  auto listed = manager().get_models();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].internal_id, added->internal_id);
}

TEST_F(ModelListTest, TypeIsDerivedFromTheBaseUrl) {
  struct {
    const char* url;
    std::optional<ModelType> type;
  } cases[] = {
      {"http://192.168.1.20:8000/v1", ModelType::LOCAL},
      {"http://localhost:11434/v1", ModelType::LOCAL},
      {"https://127.0.0.1.example.com", ModelType::LOCAL},
      {"http://10.0.0.5:8000/v1", ModelType::CLOUD},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(vantreel::services::classify_model_url(c.url), c.type) << c.url;
  auto m = add("no url", "");
  EXPECT_FALSE(m.type.has_value());
  EXPECT_FALSE(file_json()[0].contains("type"));
}

TEST_F(ModelListTest, UpdatePatchesOnlyWhatWasSent) {
  auto m = add("Local", "http://localhost:8000/v1", "sk-1");
  write_all(exe_dir / "unused", "");
  UpdateModelInput probe;
  probe.openai_tested = true;
  probe.openai_latency = 532;
  auto r = manager().update_model(m.internal_id, probe);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_NE(read_all(models_file()).find("\"openaiLatency\": 532.0"), std::string::npos);
  auto j = file_json()[0];
  EXPECT_EQ(j["openaiTested"], true);
  EXPECT_EQ(j["name"], "Local");
  EXPECT_EQ(j["type"], "LOCAL");
  EXPECT_EQ(j["apiKey"], m.api_key) << "an envelope is stored as it is, not enciphered again";

  UpdateModelInput clear;
  clear.base_url = "";
  clear.anthropic_url = "";
  clear.model_id = "";
  r = manager().update_model(m.internal_id, clear);
  ASSERT_TRUE(r.ok() && r->has_value());
  j = file_json()[0];
  EXPECT_FALSE(j.contains("type"));
  EXPECT_FALSE(j.contains("anthropicUrl"));
  EXPECT_EQ(j["modelId"], "");

  UpdateModelInput key;
  key.api_key = "sk-2";
  r = manager().update_model(m.internal_id, key);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ(read_all(models_file()).find("sk-2"), std::string::npos);
  EXPECT_EQ(vantreel::services::decrypt_api_key((*r)->api_key), "sk-2");
}

TEST_F(ModelListTest, MembersThisBuildDoesNotKnowSurviveEveryEdit) {
  auto m = add("Local", "http://localhost:8000/v1", "sk-1");
  auto doc = file_json();
  doc[0]["futureMember"] = {{"nested", {1, 2}}};
  doc[0]["note"] = "mine";
  write_all(models_file(), doc.dump(2));
  struct Case {
    const char* name;
    std::function<void()> edit;
  };
  const Case cases[] = {
      {"probe stored", [&] {
         UpdateModelInput probe;
         probe.openai_tested = true;
         ASSERT_TRUE(manager().update_model(m.internal_id, probe).ok());
       }},
      {"renamed", [&] {
         UpdateModelInput rename;
         rename.name = "Renamed";
         ASSERT_TRUE(manager().update_model(m.internal_id, rename).ok());
       }},
      {"another model added", [&] { add("Other", "https://o.test/v1", "sk-2"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit();
    auto j = file_json()[0];
    EXPECT_EQ(j["futureMember"], nlohmann::ordered_json({{"nested", {1, 2}}}));
    EXPECT_EQ(j["note"], "mine");
    EXPECT_EQ(j["internalId"], m.internal_id);
  }
  EXPECT_EQ(file_json()[0]["name"], "Renamed");
}

TEST_F(ModelListTest, UnknownIdsChangeNothing) {
  add("A", "https://a.test");
  const std::string before = read_all(models_file());
  UpdateModelInput u;
  u.name = "renamed";
  auto r = manager().update_model("m-nope", u);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  auto d = manager().delete_model("local-server");
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(*d);
  EXPECT_EQ(read_all(models_file()), before);
}

TEST_F(ModelListTest, DuplicateIdsUpdateTheFirstAndDeleteAll) {
  write_all(models_file(), R"([{"internalId":"m-1","name":"one","baseUrl":""},
                               {"internalId":"m-1","name":"two","baseUrl":""},
                               {"internalId":"m-2","name":"three","baseUrl":""}])");
  UpdateModelInput u;
  u.name = "first";
  ASSERT_TRUE(manager().update_model("m-1", u).ok());
  auto list = manager().load_user_models();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "first");
  EXPECT_EQ(list[1].name, "two");
  EXPECT_EQ(list[1].api_key, "") << "a missing key reads as the empty text";

  auto d = manager().delete_model("m-1");
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(*d);
  list = manager().load_user_models();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].internal_id, "m-2");
  EXPECT_EQ(file_json()[0]["apiKey"], "");
}

TEST_F(ModelListTest, AFileThatCannotBeReadIsKeptAsideBeforeTheFirstChange) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not a list", "{}"},
      {"truncated", R"([{"internalId":"m-1","name":"kept","baseUrl":"x"})"},
      {"empty", ""},
      {"missing name", R"([{"internalId":"m-1","baseUrl":"x"}])"},
      {"unknown type", R"([{"internalId":"m-1","name":"n","baseUrl":"x","type":"local"}])"},
      {"repeated key", R"([{"internalId":"m-1","name":"n","baseUrl":"x","name":"again"}])"},
      {"not UTF-8", "[\xff\xfe]"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(models_file(), c.text);
    EXPECT_TRUE(manager().get_models().empty());
    // An edit or removal of an entry the file may hold finds nothing and touches nothing.
    UpdateModelInput rename;
    rename.name = "renamed";
    auto updated = manager().update_model("m-1", rename);
    ASSERT_TRUE(updated.ok());
    EXPECT_FALSE(updated->has_value());
    auto removed = manager().delete_model("m-1");
    ASSERT_TRUE(removed.ok());
    EXPECT_FALSE(*removed);
    EXPECT_EQ(read_all(models_file()), c.text);

    vantreel::testing::LogCapture logs;
    AddModelInput in;
    in.name = "new";
    auto added = manager().add_model(in);
    ASSERT_TRUE(added.ok()) << added.error();
    fs::path aside = models_file();
    aside += ++n == 1 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    ASSERT_TRUE(fs::exists(aside)) << "an earlier copy was replaced, or this one was lost";
    EXPECT_EQ(read_all(aside), c.text);
    EXPECT_TRUE(logs.contains(fmt::format("[ModelManager] {} could not be read; kept as {}", models_file().string(),
                                          aside.string())));
    auto list = manager().load_user_models();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "new");
  }
  fs::path first = models_file();
  first += ".corrupt";
  EXPECT_EQ(read_all(first), cases[0].text) << "a later copy took the first one's name";

  // A list that reads is changed in place: nothing more is kept aside.
  add("another", "https://a.test/v1");
  fs::path next = models_file();
  next += ".corrupt." + std::to_string(n + 1);
  EXPECT_FALSE(fs::exists(next));
  EXPECT_EQ(manager().load_user_models().size(), 2u);
}

TEST_F(ModelListTest, KeepingABrokenFileAsideQuotesNothingFromIt) {
  // A value of the wrong type would be quoted by the reader; here that value is a key.
  const std::string text = R"([{"internalId":"m-1","name":"n","baseUrl":"x","openaiTested":"sk-live-secret"}])";
  write_all(models_file(), text);
  vantreel::testing::LogCapture logs;
  EXPECT_TRUE(manager().get_models().empty());
  AddModelInput in;
  in.name = "new";
  ASSERT_TRUE(manager().add_model(in).ok());
  for (const auto& line : logs.messages()) EXPECT_EQ(line.find("sk-live-secret"), std::string::npos) << line;
  fs::path aside = models_file();
  aside += ".corrupt";
  EXPECT_EQ(read_all(aside), text);
}

TEST_F(ModelListTest, WhatIsNoRegularFileIsNeverReplaced) {
  // A folder where the list belongs: nothing is moved, the change fails and says why.
  fs::create_directories(models_file() / "inside");
  AddModelInput in;
  in.name = "new";
  auto r = manager().add_model(in);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("left unchanged"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_directory(models_file() / "inside"));
  fs::path aside = models_file();
  aside += ".corrupt";
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(ModelListTest, TheListIsWrittenOwnerOnly) {
  add("A", "https://a.example/v1", "sk-a");
  EXPECT_TRUE(vantreel::testing::is_owner_only(models_file()));
#ifndef _WIN32
  auto perms = fs::status(models_file()).permissions();
  EXPECT_EQ(perms & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(ModelListTest, AKeyThatCannotBeSealedFailsOnlyTheEditThatSetIt) {
  // Two entries written by hand with keys in clear, and no way to make an envelope key (a
  // folder stands where the key file goes).
  write_all(models_file(), R"([{"internalId":"m-1","name":"a","baseUrl":"x","apiKey":"sk-a"},)"
                           R"({"internalId":"m-2","name":"b","baseUrl":"y","apiKey":"sk-b"}])");
  fs::create_directories(home.data_dir() / "config" / ".encryption_key");

  auto deleted = manager().delete_model("m-2");
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(*deleted);
  auto left = manager().load_user_models();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].api_key, "sk-a") << "an untouched key stays as the file had it";

  UpdateModelInput rename;
  rename.name = "renamed";
  EXPECT_TRUE(manager().update_model("m-1", rename).ok());

  UpdateModelInput rekey;
  rekey.api_key = "sk-new";
  auto r = manager().update_model("m-1", rekey);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("sk-new"), std::string::npos) << r.error();
  EXPECT_NE(read_all(models_file()).find("sk-a"), std::string::npos) << "nothing was saved";
  EXPECT_EQ(read_all(models_file()).find("sk-new"), std::string::npos);
}

TEST_F(ModelListTest, FailedWriteIsReportedAsFailure) {
  write_all(home.data_dir() / "config", "a file where the folder should be");
  AddModelInput in;
  in.name = "lost";
  auto r = manager().add_model(in);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Failed to save models"), std::string::npos) << r.error();
}

TEST_F(ModelListTest, ConcurrentChangesAreNotLost) {
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      AddModelInput in;
      in.name = "model-" + std::to_string(i);
      (void)manager().add_model(in);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(manager().load_user_models().size(), static_cast<std::size_t>(kWriters));
}

TEST_F(ModelListTest, ListOrderIsLocalServerThenUserThenBuiltIn) {
  add("mine", "https://mine.test");
  write_all(exe_dir / "config" / "models.json", R"([{"internalId":"b-1","name":"shipped","baseUrl":"https://s.test","type":"DEMO"}])");
  write_all(home.data_dir() / "config" / "built-in-models.json", R"([{"internalId":"b-2","name":"ignored","baseUrl":""}])");
  vantreel::services::set_local_server_snapshot([] {
    return vantreel::services::LocalServerStatus{true, 8080, "qwen-7b", "local-key"};
  });

  auto all = manager().get_models();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].internal_id, "local-server");
  EXPECT_EQ(all[0].base_url, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(all[0].anthropic_url, "http://127.0.0.1:8080/anthropic");
  EXPECT_EQ(all[0].model_id, "qwen-7b");
  EXPECT_EQ(all[0].api_key, "local-key");
  EXPECT_EQ(all[0].type, ModelType::LOCAL);
  EXPECT_EQ(all[1].name, "mine");
  EXPECT_EQ(all[2].internal_id, "b-1");
  EXPECT_EQ(all[2].type, ModelType::DEMO);

  // An empty shipped list still ends the search; a broken one does not.
  write_all(exe_dir / "config" / "models.json", "[]");
  EXPECT_EQ(manager().get_models().size(), 2u);
  write_all(exe_dir / "config" / "models.json", "[{]");
  all = manager().get_models();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].internal_id, "b-2");
}

TEST_F(ModelListTest, KeyDestroyedOnlyForEnvelopesThatNoLongerOpen) {
  auto sealed = add("sealed", "https://a.test", "sk-a");
  auto plain_entry = R"({"internalId":"m-plain","name":"p","baseUrl":"","apiKey":"sk-plain"})";
  auto list = read_all(models_file());
  list.insert(list.size() - 1, std::string(",") + plain_entry);
  write_all(models_file(), list);

  EXPECT_FALSE(manager().is_key_destroyed(sealed.internal_id));
  EXPECT_FALSE(manager().is_key_destroyed("m-plain"));
  EXPECT_FALSE(manager().is_key_destroyed("m-missing"));

  fs::remove(home.data_dir() / "config" / ".encryption_key");
  EXPECT_TRUE(manager().is_key_destroyed(sealed.internal_id));
  EXPECT_TRUE(fs::exists(home.data_dir() / "config" / ".encryption_key")) << "a new key is made on the way";
  EXPECT_FALSE(manager().is_key_destroyed("m-plain"));
}

TEST_F(ModelListTest, ProbesStoreTheirResultsOnlyAfterAnAnswer) {
  ScriptedHttpServer server;
  server.set_fallback([](const auto&) { return ScriptedReply::json(200, R"({"choices":[{"message":{"content":"ok"}}]})"); });
  auto m = add("probe me", server.base_url() + "/v1", "sk-probe");

  auto t = manager().test_model_connection(m.internal_id, "hi", "openai");
  ASSERT_TRUE(t.success) << t.error.value_or("");
  auto stored = manager().load_user_models()[0];
  EXPECT_EQ(stored.openai_tested, true);
  EXPECT_EQ(stored.openai_latency, t.latency);
  EXPECT_FALSE(stored.anthropic_tested.has_value());
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-probe");

  auto p = manager().ping_model(m.internal_id);
  ASSERT_TRUE(p.success);
  EXPECT_EQ(p.url, server.base_url());
  EXPECT_EQ(manager().load_user_models()[0].openai_latency, p.latency);

  // A refusal is an answer: kept as a failed test beside its latency, so it still shows after a
  // restart. A ping refused by the host marks it too; one answered below 400 takes the mark back.
  server.set_fallback([](const auto&) { return ScriptedReply::text(401, "no"); });
  auto refused = manager().test_model_connection(m.internal_id, "hi", "openai");
  EXPECT_FALSE(refused.success);
  stored = manager().load_user_models()[0];
  EXPECT_EQ(stored.openai_tested, false);
  EXPECT_EQ(stored.openai_latency, refused.latency);

  server.set_fallback([](const auto&) { return ScriptedReply::text(200, ""); });
  EXPECT_TRUE(manager().ping_model(m.internal_id).success);
  EXPECT_FALSE(manager().load_user_models()[0].openai_tested.has_value()) << "a ping passes no test";
  server.set_fallback([](const auto&) { return ScriptedReply::text(503, ""); });
  auto failing = manager().ping_model(m.internal_id);
  EXPECT_EQ(failing.status, 503u);
  stored = manager().load_user_models()[0];
  EXPECT_EQ(stored.openai_tested, false);
  EXPECT_EQ(stored.openai_latency, failing.latency);
  EXPECT_EQ(read_all(models_file()).find("openaiTested\":null"), std::string::npos);

  const std::string before = read_all(models_file());
  server.set_fallback([](const auto&) { return ScriptedReply::stalled(); });
  auto lost = manager().ping_model(m.internal_id);
  EXPECT_EQ(lost.latency, -1);
  server.set_fallback([](const auto&) { return ScriptedReply::stalled(); });
  EXPECT_EQ(manager().test_model_connection(m.internal_id, "hi", "openai").latency, -1);
  EXPECT_EQ(read_all(models_file()), before) << "no answer stores nothing";

  auto missing = manager().ping_model("m-none");
  EXPECT_EQ(missing.error, "Model not found");
  EXPECT_EQ(manager().test_model_connection("m-none", "hi", "x").error, "Model not found");
}

TEST_F(ModelListTest, ProbingABuiltInModelChangesNoFile) {
  ScriptedHttpServer server;
  server.set_fallback([](const auto&) { return ScriptedReply::text(404, ""); });
  write_all(exe_dir / "config" / "models.json",
            R"([{"internalId":"b-1","name":"shipped","baseUrl":")" + server.base_url() + R"("}])");
  auto p = manager().ping_model("b-1");
  EXPECT_TRUE(p.success);
  EXPECT_FALSE(fs::exists(models_file()));
}

}  // namespace

namespace {

TEST(ModelInputs, NullIsAbsentForeignKeysAreIgnoredWrongKindsRefuse) {
  using vantreel::records::read_value;
  auto add = read_value<AddModelInput>(nlohmann::json::parse(R"({"name":null,"baseUrl":"u","extra":[1,{"a":2}]})"));
  ASSERT_TRUE(add.ok()) << add.error();
  EXPECT_FALSE(add->name.has_value());
  EXPECT_EQ(add->base_url, "u");
  EXPECT_FALSE(read_value<AddModelInput>(nlohmann::json::parse(R"({"name":5})")).ok());

  auto upd = read_value<UpdateModelInput>(
      nlohmann::json::parse(R"({"openaiLatency":532,"internalId":"m-x","type":"nonsense","anthropicTested":false})"));
  ASSERT_TRUE(upd.ok()) << upd.error();
  EXPECT_EQ(upd->openai_latency, 532.0);
  EXPECT_EQ(upd->anthropic_tested, false);
  for (const char* bad : {R"({"openaiTested":"yes"})", R"({"openaiLatency":"fast"})", R"({"apiKey":[]})"})
    EXPECT_FALSE(read_value<UpdateModelInput>(nlohmann::json::parse(bad)).ok()) << bad;
}

}  // namespace
