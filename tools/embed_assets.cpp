// Build-time generator: turns a folder of front-end files into a C++ table of Brotli bodies
// keyed by URL path, or one file into a byte array.
//
//   embed_assets assets <folder> <out.cpp>
//   embed_assets file <symbol> <file> <out.cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &out_size, out.data()))
    throw std::runtime_error("brotli compression failed");
  return std::string(reinterpret_cast<const char*>(out.data()), out_size);
}

std::string sha256_hash_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(8) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n  ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    if (read_all(path) == text) return;
  }
  fs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary) << text;
}

int assets(const fs::path& root, const fs::path& out_path) {
  std::map<std::string, fs::path> files;  // key -> file, sorted by key
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).generic_string();
    files["/" + rel] = e.path();
  }
  std::ostringstream out;
  out << "// Generated at build time from the front-end build output. Do not edit.\n"
         "#include \"app/embedded_assets.hpp\"\n\nnamespace vantreel::app::generated {\nnamespace {\n";
  std::map<std::string, std::size_t> body_of_content;
  std::vector<std::pair<std::string, std::size_t>> keys;
  std::vector<std::size_t> body_sizes;
  std::vector<std::pair<std::string, std::string>> scripts;  // key, hash
  for (auto& [key, path] : files) {
    std::string data = read_all(path);
    auto it = body_of_content.find(data);
    std::size_t index;
    if (it == body_of_content.end()) {
      index = body_sizes.size();
      std::string body = compress(data);
      write_bytes(out, "kBody" + std::to_string(index), body);
      body_sizes.push_back(body.size());
      body_of_content.emplace(data, index);
    } else {
      index = it->second;
    }
    keys.emplace_back(key, index);
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0 && key.rfind("/assets/", 0) == 0)
      scripts.emplace_back(key, sha256_hash_source(data));
  }
  // The main bundle first, then the other scripts by key.
  std::stable_sort(scripts.begin(), scripts.end(), [](auto& a, auto& b) {
    bool am = a.first.rfind("/assets/index-", 0) == 0, bm = b.first.rfind("/assets/index-", 0) == 0;
    return am && !bm;
  });
  out << "}  // namespace\n\nconst AssetRecord kAssets[] = {\n";
  for (auto& [key, index] : keys)
    out << "  {\"" << escape(key) << "\", kBody" << index << ", " << body_sizes[index] << "},\n";
  if (keys.empty()) out << "  {\"\", nullptr, 0},\n";
  out << "};\nconst std::size_t kAssetCount = " << keys.size() << ";\n\nconst char* const kScriptHashes[] = {\n";
  for (auto& [key, hash] : scripts) out << "  \"" << hash << "\",  // " << key << "\n";
  if (scripts.empty()) out << "  nullptr,\n";
  out << "};\nconst std::size_t kScriptHashCount = " << scripts.size() << ";\n\n}  // namespace vantreel::app::generated\n";
  write_if_changed(out_path, out.str());
  return 0;
}

int file(const std::string& symbol, const fs::path& in, const fs::path& out_path) {
  std::string data = read_all(in);
  std::ostringstream out;
  out << "// Generated at build time. Do not edit.\n#include <cstddef>\n\nnamespace vantreel::app::generated {\n";
  write_bytes(out, symbol, data);
  out << "extern const std::size_t " << symbol << "Size = " << data.size() << ";\n}  // namespace vantreel::app::generated\n";
  std::string text = out.str();
  // Give the array external linkage.
  text.replace(text.find("alignas(8) const"), 16, "alignas(8) extern const");
  write_if_changed(out_path, text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "assets") return assets(a[1], a[2]);
    if (a.size() == 4 && a[0] == "file") return file(a[1], a[2], a[3]);
    std::cerr << "usage: embed_assets assets <folder> <out.cpp> | file <symbol> <file> <out.cpp>\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
