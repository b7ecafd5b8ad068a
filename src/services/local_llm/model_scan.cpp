#include "services/local_llm/model_scan.hpp"

#include <nlohmann/json.hpp>

#include "utils/fs.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::local_llm {

namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) { return platform::utf8_lossy(platform::path_text(p)); }

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The last extension, lower-cased, without its dot.
std::string extension_of(const fs::path& p) {
  std::string ext = text_of(p.extension());
  return ext.empty() ? ext : lower_ascii(ext.substr(1));
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // links followed
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

// The entries of a folder in listing order; unreadable entries are skipped.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

std::string model_name_of(const fs::path& dir) {
  if (auto text = read_file(dir / "config.json")) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object()) {
      if (auto it = j.find("_name_or_path"); it != j.end() && it->is_string()) return it->get<std::string>();
      if (auto it = j.find("model_type"); it != j.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return text_of(dir.filename());
}

}  // namespace

void scan_gguf_dir(const fs::path& dir, int depth, std::vector<GgufFileEntry>& out) {
  if (depth <= 0 || !is_dir(dir)) return;
  for (const auto& entry : entries_of(dir)) {
    if (is_file(entry) && extension_of(entry) == "gguf") {
      out.push_back({text_of(entry.filename()), text_of(entry), size_of(entry)});
    } else if (is_dir(entry)) {
      scan_gguf_dir(entry, depth - 1, out);
    }
  }
}

void read_hf_model_config(const fs::path& dir, int depth, std::vector<HfModelEntry>& out) {
  if (depth <= 0 || !is_dir(dir)) return;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir / "config.json", ec))) {
    for (const auto& entry : entries_of(dir))
      if (is_dir(entry)) read_hf_model_config(entry, depth - 1, out);
    return;
  }
  std::uint64_t total = 0;
  for (const auto& entry : entries_of(dir)) {
    if (!is_file(entry)) continue;
    auto ext = extension_of(entry);
    if (ext == "safetensors" || ext == "bin" || ext == "pt") total += size_of(entry);
  }
  out.push_back({model_name_of(dir), text_of(dir), total});
}

std::string scan_gguf_files_json(const std::string& dir) {
  std::vector<GgufFileEntry> found;
  scan_gguf_dir(platform::path_from_text(dir), kScanDepth, found);
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& f : found)
    arr.push_back({{"fileName", f.file_name}, {"filePath", f.file_path}, {"fileSize", f.file_size}});
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string scan_hf_models_json(const std::string& dir) {
  std::vector<HfModelEntry> found;
  read_hf_model_config(platform::path_from_text(dir), kScanDepth, found);
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& m : found)
    arr.push_back({{"modelName", m.model_name}, {"modelPath", m.model_path}, {"totalSize", m.total_size}});
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantreel::services::local_llm
