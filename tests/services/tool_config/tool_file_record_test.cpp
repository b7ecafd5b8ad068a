#include "services/tool_config/tool_file_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/tool_config/tool_file_ledger.hpp"
#include "services/tool_config/tool_files.hpp"
#include "services/tool_config/tool_routes.hpp"
#include "services/tools/catalogue.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/posix_only.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::read_all;
using testing::write_all;

constexpr std::string_view kUserConfig =
    "# mine\nmodel = \"o3\"\nmodel_provider = \"mine\"\n\n[model_providers.mine]\nname = \"Mine\"\n"
    "base_url = \"http://127.0.0.1:7/v1\"\n";
constexpr std::string_view kUserAuth = "{\n  \"OPENAI_API_KEY\": \"sk-users-own\"\n}";

std::string hex_of(const fs::path& path) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : platform::path_text(path)) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Every file of the home outside the ledger's folder, by path.
std::map<fs::path, std::string> files_of(const fs::path& home) {
  std::map<fs::path, std::string> out;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(home);
    if (rel == fs::path(".vantreel") / "originals" || rel == fs::path(".vantreel") / "config") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) out[rel] = "-> " + platform::path_text(fs::read_symlink(it->path()));
    else if (it->is_regular_file()) out[rel] = read_all(it->path());
  }
  return out;
}

std::size_t blob_count(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += is_blob_name(platform::path_text(entry.path().filename()));
  return n;
}

struct Scene {
  const fs::path& home;
  const fs::path& folder;
  const fs::path& outside;  // a file outside the home
  std::string role;         // "original" in a manifest, "before" in a journal
};

// One way a record goes bad: changes the record (or answers the text to write instead of it).
struct Damage {
  const char* name;
  std::function<std::optional<std::string>(Json& record, const Scene& s)> spoil;
  bool makes_a_link = false;  // Wine makes no symbolic links
};

std::string blob_of(const Json& record, const std::string& role) {
  for (const auto& entry : record["files"])
    if (!entry[role].get<std::string>().empty()) return entry[role].get<std::string>();
  return {};
}

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"a path outside the home",
       [](Json& r, const Scene& s) { r["files"][0]["path"] = hex_of(s.outside); return std::nullopt; }},
      {"a file of the user's that is not the tool's",
       [](Json& r, const Scene& s) {
         write_all(s.home / ".bashrc", "export PS1='mine'\n");
         r["files"][0]["path"] = hex_of(s.home / ".bashrc");
         return std::nullopt;
       }},
      {"a relative path",
       [](Json& r, const Scene&) { r["files"][0]["path"] = hex_of(fs::path(".codex") / "config.toml"); return std::nullopt; }},
      {"a link out of the home",
       [](Json&, const Scene& s) {
         fs::remove(s.home / ".codex" / "auth.json");
         fs::create_symlink(s.outside, s.home / ".codex" / "auth.json");
         return std::nullopt;
       },
       true},
      {"an absolute blob name",
       [](Json& r, const Scene& s) {
         for (auto& entry : r["files"])
           if (!entry[s.role].get<std::string>().empty()) entry[s.role] = platform::path_text(s.outside);
         return std::nullopt;
       }},
      {"a swapped blob",
       [](Json& r, const Scene& s) {
         const std::string mine = blob_of(r, s.role);
         for (const auto& entry : fs::directory_iterator(s.folder)) {
           const std::string name = platform::path_text(entry.path().filename());
           if (is_blob_name(name) && name != mine && read_all(entry.path()) != read_all(s.folder / mine)) {
             write_all(s.folder / mine, read_all(entry.path()));
             break;
           }
         }
         return std::nullopt;
       }},
      {"a truncated blob",
       [](Json& r, const Scene& s) {
         testing::set_file_size(s.folder / blob_of(r, s.role), 20);
         return std::nullopt;
       }},
      {"files that are no list", [](Json& r, const Scene&) { r["files"] = Json::object(); return std::nullopt; }},
      {"an entry that does not decode", [](Json& r, const Scene&) { r["files"][0]["path"] = "zz"; return std::nullopt; }},
      {"not JSON", [](Json&, const Scene&) { return std::optional<std::string>("{\"op\": \"1-2\", \"files\": ["); }},
  };
  return table;
}

// An entry as the build before sizes and hashes wrote it.
void previous_form(Json& record) {
  for (auto& entry : record["files"])
    for (auto it = entry.begin(); it != entry.end();)
      it = it.key() == "path" || it.key() == "original" || it.key() == "applied" || it.key() == "before" ? std::next(it)
                                                                                                      : entry.erase(it);
}

class ToolFileRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
    tools::clear_tool_definitions();
    outside_dir_ = testing::make_temp_dir("record-outside");
    outside_ = outside_dir_ / "hostname";
  }
  void TearDown() override {
    tools::reset_resource_dir();
    tools::clear_tool_definitions();
    std::error_code ec;
    fs::remove_all(outside_dir_, ec);
  }
  void write_users_files(const testing::TempHome& home) {
    write_all(home.path() / ".codex" / "config.toml", std::string(kUserConfig));
    write_all(home.path() / ".codex" / "auth.json", std::string(kUserAuth));
    write_all(outside_, "not yours\n");
  }
  fs::path outside_dir_, outside_;
};

records::ModelInfo some_model() {
  records::ModelInfo m;
  m.model = "first-model";
  m.api_key = "sk-first";
  m.base_url = "http://127.0.0.1:9/v1";
  return m;
}

TEST_F(ToolFileRecord, ADamagedManifestIsKeptAsideAndTheRestoreChangesNothing) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
#ifdef _WIN32
    if (damage.makes_a_link) continue;
#endif
    testing::TempHome home;
    write_users_files(home);
    ASSERT_TRUE(apply_model_to_tool("codex", some_model()).success);
    const fs::path folder = home.data_dir() / "originals" / "codex";
    Json manifest = Json::parse(read_all(folder / "manifest.json"));
    const Scene setup{home.path(), folder, outside_, "original"};
    auto raw = damage.spoil(manifest, setup);
    write_all(folder / "manifest.json", raw ? *raw : manifest.dump(2));
    const auto before = files_of(home.path());
    const std::size_t blobs = blob_count(folder);

    auto restored = restore_tool_to_official("codex");
    EXPECT_FALSE(restored.success);
    EXPECT_EQ(restored.message, "Failed to restore Codex CLI: the record of what Vantreel changed is damaged; nothing was changed");
    EXPECT_EQ(files_of(home.path()), before);
    EXPECT_EQ(read_all(outside_), "not yours\n");
    EXPECT_TRUE(fs::exists(folder / "manifest.json.corrupt"));
    EXPECT_EQ(blob_count(folder), blobs) << "the kept copies went";

    // The next start leaves the kept copies too.
    recover_tool_writes();
    EXPECT_EQ(blob_count(folder), blobs);
  }
}

TEST_F(ToolFileRecord, AManifestOfThePreviousFormStillRestores) {
  testing::TempHome home;
  write_users_files(home);
  const auto users = files_of(home.path());
  ASSERT_TRUE(apply_model_to_tool("codex", some_model()).success);
  const fs::path folder = home.data_dir() / "originals" / "codex";
  Json manifest = Json::parse(read_all(folder / "manifest.json"));
  for (const auto& entry : manifest["files"]) EXPECT_TRUE(entry.contains("originalSha256") || entry["original"] == "");
  previous_form(manifest);
  write_all(folder / "manifest.json", manifest.dump(2));

  auto restored = restore_tool_to_official("codex");
  EXPECT_TRUE(restored.success) << restored.message;
  EXPECT_EQ(restored.message, "Codex CLI restored to your previous configuration.");
  EXPECT_EQ(files_of(home.path()), users);
  EXPECT_FALSE(fs::exists(folder));
}

// The state a crash in the middle of an apply leaves: the journal and the files half written.
void crash_during_apply(const testing::TempHome& home) {
  const fs::path config = home.path() / ".codex" / "config.toml";
  const fs::path kept = home.path() / "crashed";
  {
    ToolWriteSession session("codex");
    ASSERT_TRUE(write_tool_file(config, "model = \"ours\"\n"));
    ASSERT_TRUE(write_tool_file(home.path() / ".codex" / "auth.json", "{\"OPENAI_API_KEY\": \"ours\"}"));
    fs::copy(home.data_dir() / "originals" / "codex", kept, fs::copy_options::recursive);
  }  // rolled back here; what the crash left is put back by hand
  write_all(config, "model = \"ours\"\n");
  write_all(home.path() / ".codex" / "auth.json", "{\"OPENAI_API_KEY\": \"ours\"}");
  fs::remove_all(home.data_dir() / "originals" / "codex");
  fs::rename(kept, home.data_dir() / "originals" / "codex");
}

TEST_F(ToolFileRecord, ADamagedJournalIsKeptAsideAtStartAndTheFilesAreLeft) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
#ifdef _WIN32
    if (damage.makes_a_link) continue;
#endif
    testing::TempHome home;
    write_users_files(home);
    crash_during_apply(home);
    const fs::path folder = home.data_dir() / "originals" / "codex";
    Json journal = Json::parse(read_all(folder / "journal.json"));
    const Scene setup{home.path(), folder, outside_, "before"};
    auto raw = damage.spoil(journal, setup);
    write_all(folder / "journal.json", raw ? *raw : journal.dump(2));
    const auto before = files_of(home.path());

    testing::LogCapture log;
    recover_tool_writes();
    EXPECT_EQ(files_of(home.path()), before);
    EXPECT_EQ(read_all(outside_), "not yours\n");
    EXPECT_TRUE(fs::exists(folder / "journal.json.corrupt"));
    bool logged = false;
    for (const auto& line : log.messages())
      logged = logged || line.find("Failed to restore Codex CLI: the record of what Vantreel changed is damaged; "
                                   "nothing was changed") != std::string::npos;
    EXPECT_TRUE(logged);
  }
}

TEST_F(ToolFileRecord, AJournalOfThePreviousFormIsStillUndone) {
  testing::TempHome home;
  write_users_files(home);
  const auto users = files_of(home.path());
  crash_during_apply(home);
  const fs::path folder = home.data_dir() / "originals" / "codex";
  Json journal = Json::parse(read_all(folder / "journal.json"));
  previous_form(journal);
  write_all(folder / "journal.json", journal.dump(2));
  recover_tool_writes();
  EXPECT_EQ(files_of(home.path()), users);
  EXPECT_FALSE(fs::exists(folder / "journal.json"));
}

}  // namespace
}  // namespace vantreel::services::tool_config
