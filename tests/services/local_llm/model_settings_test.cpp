// The local-model settings file: defaults, the folder edits, the GPU fields kept across them, and
// a file we cannot use kept aside instead of lost.
#include "services/local_llm/model_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_home.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class ModelSettingsTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path file = home.data_dir() / "config" / "local-model-settings.json";
  std::string models = (home.path() / "Models").string();

  void write(std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(ModelSettingsTest, WithoutAFileTheDefaultsAnswerAndNothingIsCreated) {
  EXPECT_EQ(model_settings_path(), file);
  EXPECT_EQ(get_models_dirs(), Strings{models});
  EXPECT_EQ(get_download_dir(), models);
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(ModelSettingsTest, ReadingTable) {
  struct Case {
    std::string text;
    ModelSettings expected;
  };
  ModelSettings gpu_only;
  gpu_only.gpu_name = "RTX 4090";
  ModelSettings full{{"/a", "/b"}, "", "RTX", 24.0};
  const Case cases[] = {
      {R"({"gpuName":"RTX 4090"})", gpu_only},
      {R"({"gpuName":"RTX 4090","theme":{"x":[1,2]}})", gpu_only},  // unknown keys are ignored
      {R"({"modelsDirs":["/a","/b"],"downloadDir":"","gpuName":"RTX","gpuVramGb":24})", full},
      {"{\"modelsDirs\": [\"/a\",", {}},                            // syntax error
      {R"({"gpuVramGb":"24"})", {}},                                // wrong type
      {R"({"gpuName":"A","gpuName":"B"})", {}},                     // a known key twice
      {R"({"gpuName":"A","x":1,"x":2})", {}},                       // an unknown key twice
      {R"({"gpuName":"A","x":{"y":1,"y":2}})", {}},                 // a key twice further in
      {R"({"gpuName":"A"} {})", {}},                                // trailing content
      {"{\"gpuName\":\"\xff\"}", {}},                               // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    EXPECT_EQ(load_model_settings(), c.expected);
  }
  // A stored empty download folder is the empty text, not the default.
  write(R"({"downloadDir":""})");
  EXPECT_EQ(get_download_dir(), "");
}

TEST_F(ModelSettingsTest, AddingAndRemovingFolders) {
  EXPECT_EQ(add_models_dir_value("/m/One"), Strings{"/m/One"});
  auto written = fs::last_write_time(file);
  EXPECT_EQ(read(file),
            "{\n  \"modelsDirs\": [\n    \"/m/One\"\n  ],\n  \"downloadDir\": null,\n  \"gpuName\": null,\n"
            "  \"gpuVramGb\": null\n}");

  // Already listed: the same list, the file not rewritten. Another spelling is another folder.
  fs::last_write_time(file, written - std::chrono::hours(1));
  written = fs::last_write_time(file);
  EXPECT_EQ(add_models_dir_value("/m/One"), Strings{"/m/One"});
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(add_models_dir_value("/m/one"), (Strings{"/m/One", "/m/one"}));

  // Removing a folder that is not listed still writes the file.
  EXPECT_EQ(remove_models_dir_value("/nowhere"), (Strings{"/m/One", "/m/one"}));
  EXPECT_NE(fs::last_write_time(file), written);

  // Removing the last one answers the default folder while the file keeps an empty list.
  EXPECT_EQ(remove_models_dir_value("/m/One"), Strings{"/m/one"});
  EXPECT_EQ(remove_models_dir_value("/m/one"), Strings{models});
  EXPECT_EQ(load_model_settings().models_dirs, Strings{});
  EXPECT_NE(read(file).find("\"modelsDirs\": [],"), std::string::npos) << read(file);
}

TEST_F(ModelSettingsTest, FolderEditsKeepTheGpuFieldsAndTheOtherWay) {
  ASSERT_TRUE(update_model_settings([](ModelSettings& s) {
                s.gpu_name = "RTX 4090";
                s.gpu_vram_gb = 24.0;
              }).ok());
  add_models_dir_value("/m");
  set_download_dir_value("/d");
  ASSERT_TRUE(update_model_settings([](ModelSettings& s) { s.gpu_name = "RTX 3090"; }).ok());
  EXPECT_EQ(load_model_settings(), (ModelSettings{{"/m"}, "/d", "RTX 3090", 24.0}));
  EXPECT_NE(read(file).find("\"gpuVramGb\": 24.0\n"), std::string::npos) << read(file);
}

TEST_F(ModelSettingsTest, AnUnusableFileIsKeptAsideBeforeTheFirstWrite) {
  const std::string broken = R"({"modelsDirs":["/precious"],"modelsDirs":["/other"]})";
  write(broken);
  EXPECT_EQ(get_models_dirs(), Strings{models});
  EXPECT_EQ(read(file), broken);  // reading never touches it

  EXPECT_EQ(add_models_dir_value("/new"), Strings{"/new"});
  fs::path aside = file;
  aside += ".corrupt";
  EXPECT_EQ(read(aside), broken);
  EXPECT_EQ(load_model_settings().models_dirs, Strings{"/new"});

  // A second bad file does not replace the first copy.
  write("not json");
  add_models_dir_value("/again");
  fs::path second = file;
  second += ".corrupt.2";
  EXPECT_EQ(read(aside), broken);
  EXPECT_EQ(read(second), "not json");
}

TEST_F(ModelSettingsTest, AnUnusableFileThatCannotBeMovedIsNotOverwritten) {
  // Every name for a copy kept aside is taken: the file stays as it is and the change is not written.
  write("{broken");
  for (int n = 1; n < 1000; ++n) {
    fs::path taken = file;
    taken += n == 1 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    std::ofstream(taken) << "";
  }
  EXPECT_FALSE(update_model_settings([](ModelSettings& s) { s.gpu_name = "RTX"; }).ok());
  add_models_dir_value("/new");
  EXPECT_EQ(read(file), "{broken");
}

TEST_F(ModelSettingsTest, ConcurrentWritersLoseNoField) {
  // Folder edits and GPU writes from several threads: one mutex orders the read-modify-writes.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        if (t % 2 == 0)
          add_models_dir_value("/m/" + std::to_string(t) + "-" + std::to_string(i));
        else
          EXPECT_TRUE(update_model_settings([&](ModelSettings& s) { s.gpu_vram_gb = t * 100 + i; }).ok());
      }
    });
  for (auto& th : threads) th.join();
  auto s = load_model_settings();
  EXPECT_EQ(s.models_dirs.size(), 40u);
  EXPECT_TRUE(s.gpu_vram_gb.has_value());
}

}  // namespace
}  // namespace vantreel::services::local_llm
