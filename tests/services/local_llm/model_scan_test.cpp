#include "services/local_llm/model_scan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using testing::write_all;

TEST(ModelScan, GgufFilesDownToFourLevelsBelow) {
  testing::TempHome home;
  fs::path root = home.path() / "models";
  write_all(root / "model.Q4_K_M.gguf", "1234");
  write_all(root / "MODEL.GGUF", "12");
  write_all(root / "half.gguf.downloading", "x");
  write_all(root / "notes.txt", "x");
  write_all(root / "a/b/c/d/four-below.gguf", "1");
  write_all(root / "a/b/c/d/e/five-below.gguf", "1");
  auto found = nlohmann::json::parse(scan_gguf_files_json(root.string()));
  std::set<std::string> names;
  for (const auto& e : found) names.insert(e["fileName"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"model.Q4_K_M.gguf", "MODEL.GGUF", "four-below.gguf"}));
  for (const auto& e : found)
    if (e["fileName"] == "model.Q4_K_M.gguf") {
      EXPECT_EQ(e["filePath"], (root / "model.Q4_K_M.gguf").string());
      EXPECT_EQ(e["fileSize"], 4);
      EXPECT_EQ(e.dump().find("\"fileName\""), 1u);  // keys in their fixed order
    }
  EXPECT_EQ(scan_gguf_files_json((root / "notes.txt").string()), "[]");
  EXPECT_EQ(scan_gguf_files_json((root / "missing").string()), "[]");
}

TEST(ModelScan, HuggingFaceFolders) {
  testing::TempHome home;
  fs::path root = home.path() / "hf";
  write_all(root / "one/config.json", R"({"_name_or_path":"org/one","model_type":"llama"})");
  write_all(root / "one/a.safetensors", "1234");
  write_all(root / "one/b.SafeTensors", "12345");
  write_all(root / "one/tokenizer.json", "{}");
  write_all(root / "one/sub/c.safetensors", "123");
  write_all(root / "one/nested/config.json", "{}");
  write_all(root / "two/config.json", R"({"model_type":"qwen2"})");
  write_all(root / "three/config.json", "not json");
  auto found = nlohmann::json::parse(scan_hf_models_json(root.string()));
  std::map<std::string, nlohmann::json> by_path;
  for (const auto& e : found) by_path[e["modelPath"].get<std::string>()] = e;
  ASSERT_EQ(by_path.size(), 3u);
  EXPECT_EQ(by_path[(root / "one").string()]["modelName"], "org/one");
  EXPECT_EQ(by_path[(root / "one").string()]["totalSize"], 9);
  EXPECT_EQ(by_path[(root / "two").string()]["modelName"], "qwen2");
  EXPECT_EQ(by_path[(root / "three").string()]["modelName"], "three");
  // A model folder at the top is the single answer.
  auto single = nlohmann::json::parse(scan_hf_models_json((root / "one").string()));
  ASSERT_EQ(single.size(), 1u);
}

}  // namespace
}  // namespace vantreel::services::local_llm
