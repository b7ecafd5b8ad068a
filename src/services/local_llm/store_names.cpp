#include "services/local_llm/store_names.hpp"

#include <fmt/format.h>

namespace vantreel::services::local_llm {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool is_plain_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part)
    if (!is_name_char(c)) return false;
  return true;
}

bool is_safe_leaf(std::string_view leaf) {
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  for (unsigned char c : leaf)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
  return true;
}

}  // namespace

bool is_repo_id(std::string_view repo) {
  auto slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  return is_plain_part(repo.substr(0, slash)) && is_plain_part(repo.substr(slash + 1));
}

bool is_repo_file(std::string_view file) {
  if (file.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto slash = file.find('/', start);
    std::string_view part = file.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_safe_leaf(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<void> check_model_request(std::string_view repo, std::string_view file) {
  if (!is_repo_id(repo)) return make_error(fmt::format("invalid repository id: {}", repo));
  if (!is_repo_file(file)) return make_error(fmt::format("invalid file name: {}", file));
  return {};
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (is_name_char(static_cast<char>(c)) || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool is_release_tag(std::string_view tag) {
  if (tag.empty() || tag.find("..") != std::string_view::npos) return false;
  for (char c : tag)
    if (!is_name_char(c)) return false;
  return true;
}

bool is_cuda_version(std::string_view cuda) {
  auto dot = cuda.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == cuda.size()) return false;
  for (std::size_t i = 0; i < cuda.size(); ++i)
    if (i != dot && (cuda[i] < '0' || cuda[i] > '9')) return false;
  return true;
}

std::string last_component(std::string_view name) {
  auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  std::string_view leaf = name.substr(slash + 1);
  return leaf.empty() ? std::string(name) : std::string(leaf);
}

std::optional<std::filesystem::path> final_file_in(const std::filesystem::path& dir, std::string_view name) {
  std::string leaf = last_component(name);
  if (!is_safe_leaf(leaf) || leaf.find('/') != std::string::npos) return std::nullopt;
  return dir / leaf;
}

std::optional<std::filesystem::path> temp_file_in(const std::filesystem::path& dir, std::string_view name) {
  auto final_path = final_file_in(dir, name);
  if (!final_path) return std::nullopt;
  final_path->concat(".downloading");
  return final_path;
}

}  // namespace vantreel::services::local_llm
