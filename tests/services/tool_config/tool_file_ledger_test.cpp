#include "services/tool_config/tool_file_ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/tool_config/change_merge.hpp"
#include "services/tool_config/tool_files.hpp"
#include "services/tool_config/tool_routes.hpp"
#include "services/tools/catalogue.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"
#include "support/offline_peer.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using Files = std::map<fs::path, std::string>;

// Every file under the home folder except the ledger's own (and npm's logs of the "npm root" the
// launcher patch asks), by path relative to the home, and every folder outside the data folder
// (as "<folder>"), so that a folder an apply made and a restore left behind shows.
Files home_files(const fs::path& home) {
  Files out;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = it->path().lexically_relative(home);
    // The program's own state: the kept copies and the key of its secret envelopes.
    if (rel == fs::path(".vantreel") / "originals" || rel == fs::path(".vantreel") / "config" || rel == ".npm") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink() && *rel.begin() != ".vantreel") out[rel] = "<folder>";
    if (!it->is_regular_file()) continue;
    auto bytes = read_file(it->path());
    out[rel] = bytes ? *bytes : "<unreadable>";
  }
  return out;
}

records::ModelInfo model(const std::string& id, const std::string& key) {
  records::ModelInfo m;
  m.model = id;
  m.name = id;
  m.api_key = key;
  m.base_url = "http://127.0.0.1:9/v1";
  m.protocol = "openai";
  return m;
}

// A file of the user's with comments, own tables and keys, unusual spacing and (where the format
// allows) CRLF line ends, in the format the name suggests.
std::string rich_text(const fs::path& rel) {
  const std::string ext = rel.extension().string();
  const std::string name = rel.filename().string();
  if (ext == ".toml")
    return "# my codex set-up\r\nmodel = \"o3\"\r\napproval_policy   =  \"on-request\"\r\nmodel_provider = \"mine\"\r\n\r\n"
           "[profiles.fast]\r\nmodel = \"o4-mini\"   # quick\r\n\r\n[model_providers.mine]\r\nname = \"Mine\"\r\n"
           "base_url = \"http://127.0.0.1:7/v1\"\r\nwire_api = \"chat\"\r\n\r\n[mcp_servers.files]\r\ncommand = \"npx\"\r\n"
           "args = [\"-y\", \"files\"]\r\n";
  if (ext == ".yml" || ext == ".yaml")
    return "# my settings\nmodel:\n  default: my-own-model\n  provider: custom\nmy_key:   kept   # note\nlist:\n  - a\n  - b\n";
  if (name == ".env") return "# keys\r\nANTHROPIC_API_KEY=sk-ant-mine\r\nMY_OWN=1\r\n";
  // JSON (with and without comments): the user's own members next to the tool's usual ones.
  return "{\n    \"theme\":   \"dark\",\n    \"myOwn\": {\"nested\": [1, 2, {\"x\": null}]},\n"
         "    \"unicode\": \"Zo\\u00eb \xe2\x9c\x93\"\n}\n";
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct ToolCase {
  const char* id;
};

class ToolFileLedger : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
    tools::clear_tool_definitions();
  }
  void TearDown() override {
    tools::reset_resource_dir();
    tools::clear_tool_definitions();
  }

  // The files an apply writes into an empty home (the tool's own, outside the data folder).
  Files tool_files_of(const char* id) {
    testing::TempHome probe;
    auto applied = apply_model_to_tool(id, model("first-model", "sk-first"));
    EXPECT_TRUE(applied.success) << applied.message;
    Files out;
    for (auto& [rel, text] : home_files(probe.path()))
      if (*rel.begin() != ".vantreel" && text != "<folder>") out[rel] = text;
    return out;
  }
};

TEST_P(ToolFileLedger, NoFileBeforeApplyMeansNoFileAfterRestore) {
  testing::TempHome home;
  const Files before = home_files(home.path());
  auto applied = apply_model_to_tool(GetParam().id, model("first-model", "sk-first"));
  ASSERT_TRUE(applied.success) << applied.message;
  EXPECT_NE(home_files(home.path()), before);
  auto restored = restore_tool_to_official(GetParam().id);
  ASSERT_TRUE(restored.success) << restored.message;
  EXPECT_EQ(home_files(home.path()), before);
  EXPECT_EQ(restored.message, restored_message(tool_label(GetParam().id), true));
  EXPECT_FALSE(fs::exists(home.data_dir() / "originals" / tool_file_group(GetParam().id)));
}

TEST_P(ToolFileLedger, RestoreGivesTheUsersFilesBackByteForByte) {
  const Files written = tool_files_of(GetParam().id);
  ASSERT_FALSE(written.empty());
  testing::TempHome home;
  for (auto& [rel, text] : written) write(home.path() / rel, rich_text(rel));
  const Files before = home_files(home.path());

  // Applied twice with two models: the copy kept is the one from before the first apply.
  for (const char* id : {"first-model", "second-model"}) {
    auto applied = apply_model_to_tool(GetParam().id, model(id, std::string("sk-") + id));
    ASSERT_TRUE(applied.success) << applied.message;
  }
  EXPECT_NE(home_files(home.path()), before);
  auto restored = restore_tool_to_official(GetParam().id);
  ASSERT_TRUE(restored.success) << restored.message;
  EXPECT_EQ(restored.message, restored_message(tool_label(GetParam().id), true));
  EXPECT_EQ(home_files(home.path()), before);
}

TEST_P(ToolFileLedger, AnEditAfterApplyStaysAndOnlyOurSettingsGo) {
  const Files written = tool_files_of(GetParam().id);
  testing::TempHome home;
  for (auto& [rel, text] : written) write(home.path() / rel, rich_text(rel));
  const Files before = home_files(home.path());
  auto applied = apply_model_to_tool(GetParam().id, model("first-model", "sk-first"));
  ASSERT_TRUE(applied.success) << applied.message;

  // The user adds a key of their own to the first of the tool's files.
  const fs::path rel = written.begin()->first;
  auto now = read_file(home.path() / rel);
  ASSERT_TRUE(now);
  auto doc = nlohmann::json::parse(*now, nullptr, false, true);
  const bool json = doc.is_object();
  if (json) {
    doc["addedLater"] = "mine";
    write(home.path() / rel, doc.dump(2));
  } else {
    write(home.path() / rel, *now + (rel.extension() == ".toml" ? "\n[later]\nadded = \"mine\"\n" : "ADDED_LATER=mine\n"));
  }

  auto restored = restore_tool_to_official(GetParam().id);
  ASSERT_TRUE(restored.success) << restored.message;
  EXPECT_EQ(restored.message, restored_message(tool_label(GetParam().id), false));
  Files after = home_files(home.path());
  for (auto& [path, text] : before) {
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(after.contains(path));
    if (path != rel) {
      EXPECT_EQ(after[path], text);
      continue;
    }
    if (json) {
      auto expected = nlohmann::json::parse(text, nullptr, false, true);
      expected["addedLater"] = "mine";
      EXPECT_EQ(nlohmann::json::parse(after[path], nullptr, false, true), expected) << after[path];
    } else {
      EXPECT_NE(after[path].find("mine"), std::string::npos) << after[path];
      EXPECT_EQ(after[path].find("first-model"), std::string::npos) << after[path];
      EXPECT_EQ(after[path].find("sk-first"), std::string::npos) << after[path];
      EXPECT_TRUE(after[path].starts_with(text.substr(0, text.size() / 2))) << after[path];
    }
  }
}

// Codex CLI and Codex Desktop share their files, and so do OpenCode and OpenCode Desktop.
const char* twin_of(std::string_view id) {
  if (id == "codex") return "codexdesktop";
  if (id == "codexdesktop") return "codex";
  if (id == "opencode") return "opencodedesktop";
  if (id == "opencodedesktop") return "opencode";
  return nullptr;
}

TEST_P(ToolFileLedger, ARestoreWithNothingOfOursChangesNothing) {
  const char* id = GetParam().id;
  const Files written = tool_files_of(id);
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> before;  // (apply | restore, tool id) before the restore
  };
  std::vector<Case> cases = {
      {"never applied", {}},
      {"applied, restored, restored again", {{"apply", id}, {"restore", id}}},
  };
  if (const char* twin = twin_of(id))
    cases.push_back({"twin applied as well and restored", {{"apply", id}, {"apply", twin}, {"restore", twin}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool users_files : {true, false}) {
      SCOPED_TRACE(users_files ? "the user has files" : "the user has no files");
      testing::TempHome home;
      if (users_files)
        for (auto& [rel, text] : written) write(home.path() / rel, rich_text(rel));
      const Files before = home_files(home.path());
      for (const auto& [step, tool] : c.before) {
        auto done = std::string(step) == "apply" ? apply_model_to_tool(tool, model("first-model", "sk-first"))
                                                 : restore_tool_to_official(tool);
        ASSERT_TRUE(done.success) << step << " " << tool << ": " << done.message;
      }
      auto restored = restore_tool_to_official(id);
      EXPECT_TRUE(restored.success) << restored.message;
      EXPECT_EQ(restored.message, nothing_changed_message(tool_label(id)));
      EXPECT_EQ(home_files(home.path()), before) << "a restore with nothing of ours changed a file";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, ToolFileLedger,
                         ::testing::Values(ToolCase{"codex"}, ToolCase{"codexdesktop"}, ToolCase{"grok"},
                                           ToolCase{"aider"}, ToolCase{"zcode"}, ToolCase{"mimocode"},
                                           ToolCase{"openclaw"}, ToolCase{"opencode"}, ToolCase{"opencodedesktop"},
                                           ToolCase{"qwencode"},
                                           ToolCase{"workbuddy"}, ToolCase{"vibe-trading"}, ToolCase{"pi"},
                                           ToolCase{"hermes"}, ToolCase{"claudecode"}),
                         [](const auto& info) {
                           std::string name = info.param.id;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The pinned Codex CLI loads the home's config.toml and lists its MCP servers; a file it cannot
// load (a duplicate key, a line that broke a table) fails it.
::testing::AssertionResult codex_loads_config(const testing::TempHome& home) {
  auto out = testing::run_offline_peer(home, fs::path(VANTREEL_PEERS_BIN) / "codex", {"mcp", "list"},
                                       std::chrono::seconds(60));
  if (out.status.success() && out.stderr_data.find("Error") == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "codex mcp list: " << out.stdout_data << out.stderr_data;
}

std::vector<std::string> lines_with_ends(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string without_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// A user's edit of one line after the apply, the line end kept: changed, or deleted.
std::optional<std::string> edited(const std::string& line, bool remove) {
  if (remove) return std::nullopt;
  const std::string text = without_end(line);
  return (text.empty() ? std::string("# edited") : text + " # edited") + line.substr(text.size());
}

TEST(ToolFileLedgerEdits, EveryUserLineChangedOrDeletedAfterApplyStaysInItsPlace) {
  VANTREEL_POSIX_ONLY("the node Codex peer");
  tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
  tools::clear_tool_definitions();
  // The rich file as the pinned Codex loads it (it refuses the chat wire protocol).
  std::string crlf = rich_text("config.toml");
  const std::string chat = "wire_api = \"chat\"";
  crlf.replace(crlf.find(chat), chat.size(), "wire_api = \"responses\"");
  std::string lf;
  for (char c : crlf)
    if (c != '\r') lf += c;
  for (const std::string& original : {lf, crlf}) {
    SCOPED_TRACE(original == lf ? "LF file" : "CRLF file");
    const auto lines = lines_with_ends(original);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (bool remove : {false, true}) {
        // Deleting a header moves its keys into the table above: the user's own breakage.
        if (remove && without_end(lines[i]).starts_with('[')) continue;
        SCOPED_TRACE(::testing::Message() << (remove ? "deleted" : "changed") << " line " << i << ": " << without_end(lines[i]));
        testing::TempHome home;
        const fs::path config = home.path() / ".codex" / "config.toml";
        write(config, original);
        auto applied = apply_model_to_tool("codex", model("first-model", "sk-first"));
        ASSERT_TRUE(applied.success) << applied.message;

        // The same line (its n-th occurrence, whatever its line end) in the applied file; a line
        // the apply replaced is ours now.
        auto now = lines_with_ends(*read_file(config));
        const std::string text = without_end(lines[i]);
        auto same = [&](const std::string& l) { return without_end(l) == text; };
        const auto nth = std::count_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i), same);
        auto at = now.end();
        for (auto it = now.begin(); it != now.end(); ++it)
          if (same(*it) && std::count_if(now.begin(), it, same) == nth) {
            at = it;
            break;
          }
        if (at == now.end()) {
          EXPECT_TRUE(text == "model = \"o3\"" || text == "model_provider = \"mine\"") << "the apply lost " << text;
          continue;
        }
        // The user's editor keeps the line end the line has in the file it opened.
        if (auto line = edited(*at, remove)) *at = *line;
        else now.erase(at);
        std::string user_file;
        for (const auto& l : now) user_file += l;
        write(config, user_file);

        auto restored = restore_tool_to_official("codex");
        ASSERT_TRUE(restored.success) << restored.message;
        std::string expected;
        for (std::size_t k = 0; k < lines.size(); ++k)
          if (k != i) expected += lines[k];
          else if (auto line = edited(lines[k], remove)) expected += *line;
        const std::string result = *read_file(config);
        EXPECT_EQ(result, expected);
        for (const char* ours : {"53682", "gpt-5.5", "first-model", "xhigh", "[model_providers.OpenAI]"})
          EXPECT_EQ(result.find(ours), std::string::npos) << ours << " is still there";
        if (auto loads = codex_loads_config(home); !loads) {
          // Only when the user's own edit of their own file is what Codex refuses (a required key deleted).
          testing::TempHome theirs;
          write(theirs.path() / ".codex" / "config.toml", expected);
          EXPECT_FALSE(codex_loads_config(theirs)) << loads.message() << "\n" << result;
        }
      }
    }
  }
  tools::reset_resource_dir();
  tools::clear_tool_definitions();
}

TEST(ToolFileLedgerEdits, WithoutAKeptCopyOnlyOurSettingsComeOutAndCodexLoadsTheRest) {
  VANTREEL_POSIX_ONLY("the node Codex peer");
  tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
  tools::clear_tool_definitions();
  std::string crlf = rich_text("config.toml");
  const std::string chat = "wire_api = \"chat\"";
  crlf.replace(crlf.find(chat), chat.size(), "wire_api = \"responses\"");
  std::string lf;
  for (char c : crlf)
    if (c != '\r') lf += c;
  for (const std::string& original : {lf, crlf}) {
    SCOPED_TRACE(original == lf ? "LF file" : "CRLF file");
    testing::TempHome home;
    const fs::path config = home.path() / ".codex" / "config.toml";
    write(config, original);
    ASSERT_TRUE(apply_model_to_tool("codex", model("first-model", "sk-first")).success);
    fs::remove_all(home.data_dir() / "originals");  // applied by an older build, which kept no copy
    auto restored = restore_tool_to_official("codex");
    ASSERT_TRUE(restored.success) << restored.message;
    EXPECT_EQ(restored.message, restored_message("Codex CLI", false));
    const std::string result = *read_file(config);
    for (const char* ours : {"53682", "gpt-5.5", "xhigh", "[model_providers.OpenAI]", "model_context_window"})
      EXPECT_EQ(result.find(ours), std::string::npos) << ours << " is still there:\n" << result;
    // The lines the apply replaced cannot come back without a copy; every other line is the user's, in place.
    std::string expected = original;
    for (const std::string gone : {"model = \"o3\"", "model_provider = \"mine\""})
      expected.erase(expected.find(gone), gone.size() + (original == crlf ? 2 : 1));
    EXPECT_EQ(result, expected);
    EXPECT_TRUE(codex_loads_config(home));
    EXPECT_EQ(restore_tool_to_official("codex").message, nothing_changed_message("Codex CLI"));
  }
  tools::reset_resource_dir();
  tools::clear_tool_definitions();
}

TEST(ToolFileLedgerBom, AJsonConfigWithAByteOrderMarkTakesAModelAndComesBackWhole) {
  tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
  tools::clear_tool_definitions();
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* id;
    fs::path file;
  };
  for (const Case& c : {Case{"claudecode", fs::path(".claude") / "settings.json"},
                        Case{"opencode", fs::path(".config") / "opencode" / "opencode.jsonc"},
                        Case{"qwencode", fs::path(".qwen") / "settings.json"}}) {
    SCOPED_TRACE(c.id);
    testing::TempHome home;
    const std::string users = bom + "{\r\n  \"theme\": \"dark\"\r\n}\r\n";
    write(home.path() / c.file, users);
    auto applied = apply_model_to_tool(c.id, model("first-model", "sk-first"));
    ASSERT_TRUE(applied.success) << applied.message;
    const std::string written = *read_file(home.path() / c.file);
    EXPECT_TRUE(written.starts_with(bom)) << written;
    EXPECT_NE(written.find("first-model"), std::string::npos) << written;
    EXPECT_NE(written.find("dark"), std::string::npos) << written;

    // Edited since: the merge keeps the mark too.
    auto doc = nlohmann::json::parse(written.substr(bom.size()), nullptr, false, true);
    doc["addedLater"] = "mine";
    write(home.path() / c.file, bom + doc.dump(2));
    auto restored = restore_tool_to_official(c.id);
    ASSERT_TRUE(restored.success) << restored.message;
    const std::string back = *read_file(home.path() / c.file);
    EXPECT_TRUE(back.starts_with(bom)) << back;
    EXPECT_EQ(back.find("first-model"), std::string::npos) << back;
    EXPECT_NE(back.find("addedLater"), std::string::npos) << back;
  }
  tools::reset_resource_dir();
  tools::clear_tool_definitions();
}

TEST(ToolFileLedgerCrash, AnApplyThatNeverCommittedIsUndoneAtTheNextStart) {
  testing::TempHome home;
  const fs::path config = home.path() / ".codex" / "config.toml";
  write(config, "model = \"o3\"\n");
  {
    ToolWriteSession session("codex");
    ASSERT_TRUE(write_tool_file(config, "model = \"ours\"\n"));
    ASSERT_TRUE(write_tool_file(home.path() / ".codex" / "auth.json", "{}"));
    // A crash here: the journal stays, the session never commits or rolls back.
    std::error_code ec;
    fs::copy(home.data_dir() / "originals" / "codex", home.path() / "journal-copy", fs::copy_options::recursive, ec);
  }
  // The session's own roll-back already ran; put the crashed state back by hand.
  write(config, "model = \"ours\"\n");
  write(home.path() / ".codex" / "auth.json", "{}");
  fs::remove_all(home.data_dir() / "originals" / "codex");
  fs::copy(home.path() / "journal-copy", home.data_dir() / "originals" / "codex", fs::copy_options::recursive);
  fs::remove_all(home.path() / "journal-copy");
  write(home.path() / ".codex" / ".config.toml.vantreel-tmp-1-0-00000000", "half");

  recover_tool_writes();
  EXPECT_EQ(*read_file(config), "model = \"o3\"\n");
  EXPECT_FALSE(fs::exists(home.path() / ".codex" / "auth.json"));
  EXPECT_FALSE(fs::exists(home.data_dir() / "originals" / "codex" / "journal.json"));
  EXPECT_FALSE(fs::exists(home.path() / ".codex" / ".config.toml.vantreel-tmp-1-0-00000000"))
      << "the leftover of an interrupted write stayed";
}

TEST(ToolFileLedgerCrash, LeftoversOfEarlierBuildsGoAtStartAndLookalikesStay) {
  testing::TempHome home;
  const fs::path config = home.path() / ".codex" / "config.toml";
  write(config, "model = \"o3\"\n");
  {
    ToolWriteSession session("codex");
    ASSERT_TRUE(write_tool_file(config, "model = \"ours\"\n"));
    ASSERT_TRUE(session.commit());
  }
  // Named as the writer of earlier builds named its temporary files (some held keys).
  const fs::path stale[] = {home.path() / ".codex" / ".config.toml.tmp-4242-0-0badf00d",
                            home.data_dir() / ".settings.json.tmp-4242-1-deadbeef",
                            home.data_dir() / "config" / ".models.json.tmp-4242-2-00c0ffee",
                            // an interrupted write of a kept copy (it may hold a key) in the group folder
                            home.data_dir() / "originals" / "codex" / ".1-2-before-3.blob.vantreel-tmp-4242-0-0badf00d",
                            home.data_dir() / "originals" / "codex" / ".manifest.json.tmp-4242-3-deadbeef"};
  const fs::path lookalikes[] = {home.path() / ".codex" / "config.toml.tmp-4242-0-0badf00d",
                                 home.data_dir() / "config" / ".models.json.tmp-4242-2-00c0ffee.mine",
                                 home.path() / ".other" / ".config.toml.tmp-4242-0-0badf00d"};
  for (const auto& path : stale) write(path, "[{\"apiKey\":\"sk-left-behind\"}]");
  for (const auto& path : lookalikes) write(path, "the user's");

  recover_tool_writes();
  for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : lookalikes) EXPECT_EQ(*read_file(path), "the user's") << path;
  EXPECT_EQ(*read_file(config), "model = \"ours\"\n");
}

TEST(ToolFileLedgerCrash, AFailedApplyLeavesEveryFileAsItWas) {
  testing::TempHome home;
  const fs::path config = home.path() / ".codex" / "config.toml";
  write(config, "model = \"o3\"\n");
  {
    ToolWriteSession session("codex");
    ASSERT_TRUE(write_tool_file(config, "model = \"ours\"\n"));
    ASSERT_TRUE(write_tool_file(home.path() / ".codex" / "auth.json", "{}"));
  }  // no commit
  EXPECT_EQ(*read_file(config), "model = \"o3\"\n");
  EXPECT_FALSE(fs::exists(home.path() / ".codex" / "auth.json"));
  EXPECT_FALSE(restore_from_ledger("codex").has_value());
}

TEST(ToolFilesLinks, ALinkIsWrittenThroughOnlyToARegularFileOfTheUsersInsideHome) {
  VANTREEL_POSIX_ONLY("symbolic links");
  testing::TempHome home;
  const fs::path dotfiles = home.path() / "dotfiles" / "config.toml";
  write(dotfiles, "model = \"o3\"\n");
  const fs::path outside = testing::make_temp_dir("ledger-outside") / "config.toml";
  write(outside, "x = 1\n");
  const fs::path folder = home.path() / "dotfiles" / "dir";
  fs::create_directories(folder);

  struct Case {
    const char* name;
    fs::path target;
    bool written;
  };
  for (const Case& c : {Case{"regular file in home", dotfiles, true}, Case{"outside home", outside, false},
                        Case{"a folder", folder, false}, Case{"dangling", home.path() / "nothing", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path link = home.path() / ".codex" / "config.toml";
    fs::create_directories(link.parent_path());
    fs::remove(link);
    fs::create_symlink(c.target, link);
    auto written = write_tool_file(link, "model = \"ours\"\n");
    EXPECT_EQ(bool(written), c.written) << (written ? "" : written.error());
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself was replaced";
    if (c.written) EXPECT_EQ(*read_file(c.target), "model = \"ours\"\n");
    else EXPECT_NE(written.error().find("is a symbolic link"), std::string::npos);
  }
  EXPECT_EQ(*read_file(outside), "x = 1\n");
}

TEST(ChangeMerge, TakesOutOnlyOurChanges) {
  struct Case {
    const char* name;
    std::optional<std::string> original;
    std::string applied, current, expected;  // expected "<none>": the file goes
  };
  const Case cases[] = {
      {"unchanged since apply", "a = 1\r\nb = 2\r\n", "a = 9\r\nb = 2\r\n", "a = 9\r\nb = 2\r\n", "a = 1\r\nb = 2\r\n"},
      {"user edit next to ours", "# c\nmodel = \"o3\"\napproval = \"x\"\n", "# c\nmodel = \"ours\"\napproval = \"x\"\n",
       "# c\nmodel = \"ours\"\napproval = \"y\"\n", "# c\nmodel = \"o3\"\napproval = \"y\"\n"},
      {"user rewrote our line", "model = \"o3\"\n", "model = \"ours\"\n", "model = \"theirs\"\n", "model = \"theirs\"\n"},
      {"appended section kept", "a = 1\n", "a = 1\n\n[ours]\nk = 1\n", "a = 1\n\n[ours]\nk = 1\n[later]\nz = 2\n",
       "a = 1\n[later]\nz = 2\n"},
      {"no file before, nothing added", std::nullopt, "k = 1\n", "k = 1\n", "<none>"},
      {"no file before, user added", std::nullopt, "k = 1\n", "k = 1\nmine = 2\n", "mine = 2\n"},
      {"json member restored", R"({"model":"o3","theme":"dark"})", R"({"model":"ours","theme":"dark"})",
       R"({"model":"ours","theme":"light"})", nlohmann::json::parse(R"({"model":"o3","theme":"light"})").dump(2)},
      {"json provider table of ours goes", R"({"provider":{"mine":{"a":1}}})",
       R"({"provider":{"mine":{"a":1},"vantreel":{"k":"sk"}}})", R"({"provider":{"mine":{"a":2},"vantreel":{"k":"sk"}}})",
       nlohmann::json::parse(R"({"provider":{"mine":{"a":2}}})").dump(2)},
      {"json: no file before", std::nullopt, R"({"vantreel":{"k":"sk"}})", R"({"vantreel":{"k":"sk"}})", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = take_out_changes(c.original, c.applied, c.current);
    EXPECT_EQ(merged.value_or("<none>"), c.expected);
  }
}

}  // namespace
}  // namespace vantreel::services::tool_config
