// Archive entry names and download names from outside, checked against what the checks promise:
// an accepted entry always lands inside the destination, an accepted file name always gives a
// temporary file directly in the download folder, and a percent-encoded path keeps only safe bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/local_llm/archive_unpack.hpp"
#include "services/local_llm/store_names.hpp"

namespace fs = std::filesystem;
using namespace vantreel::services::local_llm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const fs::path dest = "/dest/asset";

  if (auto rel = safe_entry_path(name)) {
    if (rel->is_absolute() || rel->empty()) std::abort();
    for (const auto& part : *rel)
      if (part == ".." || part == "." || part.string().find_first_of(":\\") != std::string::npos) std::abort();
    std::string joined = (dest / *rel).lexically_normal().string();
    if (joined.rfind("/dest/asset/", 0) != 0) std::abort();
  }

  if (is_repo_file(name)) {
    auto temp = temp_file_in("/downloads", name);
    if (!temp || temp->parent_path() != "/downloads") std::abort();
    if (temp->filename() == ".downloading" || temp->filename() == "..downloading") std::abort();
  }
  if (auto temp = temp_file_in("/downloads", name); temp && temp->lexically_normal().parent_path() != "/downloads")
    std::abort();

  for (char c : percent_encode_path(name)) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/' || c == '%';
    if (!safe) std::abort();
  }
  if (is_release_tag(name) && (name.find('/') != std::string::npos || name.find("..") != std::string::npos)) std::abort();
  return 0;
}
