#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "records/chat_message.hpp"
#include "records/load_result.hpp"
#include "records/local_model_settings.hpp"
#include "records/news.hpp"
#include "records/ssh_server.hpp"
#include "support/temp_home.hpp"

namespace vantreel::records {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A stand-in parser: accepts only the text "ok".
Result<int> parse_ok(std::string_view text) {
  if (text == "ok") return 7;
  return make_error("bad text");
}

TEST(RecordFileLoad, TellsMissingUnreadableUnparsableAndLoadedApart) {
  testing::TempHome home;
  const fs::path dir = home.path();
  write_bytes(dir / "good.json", "ok");
  write_bytes(dir / "bad.json", "nope");
  write_bytes(dir / "latin1.json", "caf\xe9");
  fs::create_directory(dir / "folder.json");

  auto missing = load_file_with<int>(dir / "none.json", parse_ok);
  EXPECT_EQ(missing.state, LoadState::Missing);
  EXPECT_TRUE(missing.may_overwrite());
  EXPECT_EQ(missing.value_or_default(), 0);

  auto missing_dir = load_file_with<int>(dir / "no-such-dir" / "x.json", parse_ok);
  EXPECT_EQ(missing_dir.state, LoadState::Missing);

  auto good = load_file_with<int>(dir / "good.json", parse_ok);
  EXPECT_EQ(good.state, LoadState::Loaded);
  EXPECT_TRUE(good.may_overwrite());
  EXPECT_EQ(good.value, 7);

  auto bad = load_file_with<int>(dir / "bad.json", parse_ok);
  EXPECT_EQ(bad.state, LoadState::Unparsable);
  EXPECT_EQ(bad.error, "bad text");
  EXPECT_FALSE(bad.may_overwrite());
  EXPECT_EQ(bad.value_or_default(), 0);

  auto latin1 = load_file_with<int>(dir / "latin1.json", parse_ok);
  EXPECT_EQ(latin1.state, LoadState::Unreadable);
  EXPECT_EQ(latin1.error, "stream did not contain valid UTF-8");
  EXPECT_FALSE(latin1.may_overwrite());

  auto folder = load_file_with<int>(dir / "folder.json", parse_ok);
  EXPECT_EQ(folder.state, LoadState::Unreadable);
  EXPECT_FALSE(folder.error.empty());
  EXPECT_FALSE(folder.may_overwrite());
}

TEST(RecordFileLoad, ReadsTextWholeAndChecksUtf8) {
  testing::TempHome home;
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {std::string(40000, 'x') + "\xc3\xa9", true},  // spans several read blocks
      {"\xe6\x97\xa5\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe6\x97", false},          // cut short
  };
  for (const auto& c : cases) {
    const auto p = home.path() / "t.json";
    write_bytes(p, c.bytes);
    FileText t = read_text_file(p);
    EXPECT_EQ(t.state == LoadState::Loaded, c.valid) << c.bytes.size();
    if (c.valid) {
      EXPECT_EQ(t.text, c.bytes);
    }
  }
}

// The record files' loaders: a file that holds something we cannot parse is reported with the
// reader's positioned error and must not be written over, while the value is the default that
// never-failing readers answer.
TEST(RecordFileLoad, RecordLoadersReportUnparsableFiles) {
  testing::TempHome home;
  const fs::path dir = home.path();
  write_bytes(dir / "ssh_servers.json", R"([{"id":"a","host":"h","port":"22","username":"u"}])");
  write_bytes(dir / "local-model-settings.json", R"({"modelsDirs":null})");
  write_bytes(dir / "conversation.json", "[{\"role\":\"user\",\n\"content\":null}]");
  write_bytes(dir / "day.json", R"({"date":"2026-01-02","lang":"en","items":[]})");

  auto servers = load_ssh_server_list(dir / "ssh_servers.json");
  EXPECT_EQ(servers.state, LoadState::Unparsable);
  EXPECT_EQ(servers.error, "invalid type: string \"22\", expected u16 at line 1 column 33");
  EXPECT_TRUE(servers.value.empty());
  EXPECT_FALSE(servers.may_overwrite());

  auto settings = load_model_settings(dir / "local-model-settings.json");
  EXPECT_EQ(settings.state, LoadState::Unparsable);
  EXPECT_EQ(settings.value_or_default(), ModelSettings{});
  EXPECT_FALSE(settings.may_overwrite());

  auto convo = load_conversation(dir / "conversation.json");
  EXPECT_EQ(convo.state, LoadState::Unparsable);
  EXPECT_EQ(convo.error.rfind("data did not match any variant of untagged enum MessageContent at line 2 column ", 0), 0u)
      << convo.error;

  auto day = load_day_file(dir / "day.json");
  EXPECT_EQ(day.state, LoadState::Loaded);
  EXPECT_EQ(day.value.schema, 1u);
  EXPECT_TRUE(day.may_overwrite());

  auto none = load_custom_command(dir / "llama-custom-command.json");
  EXPECT_EQ(none.state, LoadState::Missing);
  EXPECT_TRUE(none.may_overwrite());
}

}  // namespace
}  // namespace vantreel::records
