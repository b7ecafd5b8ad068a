#pragma once
// The two folder scans of the model list: single GGUF files, and model folders in the Hugging
// Face layout (a folder with a config.json and weight files). Both walk at most five levels
// (the given folder included), read names, sizes and each model folder's config.json only, and
// answer in depth-first listing order. Whatever cannot be read is left out; nothing is written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantreel::services::local_llm {

struct GgufFileEntry {
  std::string file_name;
  std::string file_path;
  std::uint64_t file_size = 0;
};

struct HfModelEntry {
  std::string model_name;
  std::string model_path;
  std::uint64_t total_size = 0;
};

inline constexpr int kScanDepth = 5;

void scan_gguf_dir(const std::filesystem::path& dir, int depth, std::vector<GgufFileEntry>& out);
void read_hf_model_config(const std::filesystem::path& dir, int depth, std::vector<HfModelEntry>& out);

// The IPC replies: JSON arrays of {"fileName","filePath","fileSize"} / {"modelName","modelPath","totalSize"}.
std::string scan_gguf_files_json(const std::string& dir);
std::string scan_hf_models_json(const std::string& dir);

}  // namespace vantreel::services::local_llm
