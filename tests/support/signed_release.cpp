#include "support/signed_release.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "services/update/update_index.hpp"

namespace vantreel::testing {

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string to_hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

std::string SignedRelease::openssl(std::vector<std::string> args) const { return run_openssl(dir_, std::move(args)); }

SignedRelease::SignedRelease(const std::filesystem::path& dir) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  openssl({"genpkey", "-algorithm", "ed25519", "-out", "release.key"});
  public_key_ = openssl({"pkey", "-in", "release.key", "-pubout"});
  tls_ = make_loopback_tls_identity(dir_ / "tls");
  server_ = std::make_unique<ScriptedHttpServer>(tls_);
}

services::update::UpdateSources SignedRelease::sources(const std::filesystem::path& temp_root) const {
  services::update::UpdateSources s;
  s.release_host = server_->base_url();
  s.release_repository = "maker/product";
  s.mirror_host = server_->base_url();
  s.public_key_pem = public_key_;
  s.ca_file = tls_.ca_certificate;
  s.temp_root = temp_root;
  s.running_version = "1.0.0";
  return s;
}

std::string SignedRelease::index(const std::string& version, const std::string& file, std::uint64_t size,
                                 const std::string& sha256) const {
  services::update::UpdateIndex idx{version, file, size, sha256, {}};
  write_all(dir_ / "message", services::update::signed_update_message(idx));
  openssl({"pkeyutl", "-sign", "-rawin", "-inkey", "release.key", "-in", "message", "-out", "signature"});
  nlohmann::json j = {{"version", version},
                      {"file", file},
                      {"size", size},
                      {"sha256", sha256},
                      {"signature", to_hex(read_all(dir_ / "signature"))}};
  return j.dump();
}

std::string SignedRelease::index_for(const std::string& version, const std::string& installer) const {
  return index(version, services::update::installer_file_name(version), installer.size(), sha256(installer));
}

std::string SignedRelease::sha256(const std::string& bytes) const {
  write_all(dir_ / "payload", bytes);
  std::string out = openssl({"dgst", "-sha256", "-r", "payload"});
  return out.substr(0, 64);
}

std::string SignedRelease::openssl_sha256_of(const std::filesystem::path& file) const {
  return openssl({"dgst", "-sha256", "-r", file.string()}).substr(0, 64);
}

std::string SignedRelease::release_path(const std::string& version, const std::string& file) {
  return "/maker/product/releases/download/v" + version + "/" + file;
}

std::string SignedRelease::mirror_path(const std::string& file) { return "/download/downloads/" + file; }

std::string SignedRelease::installer_script(const std::filesystem::path& marker, int code) {
  return "#!/bin/sh\necho installed > '" + marker.string() + "'\nexit " + std::to_string(code) + "\n";
}

}  // namespace vantreel::testing
