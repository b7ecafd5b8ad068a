#include "services/update/update_index.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "utils/hex.hpp"

namespace vantreel::services::update {

namespace {

std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex::digit_value(text[i]), lo = hex::digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

std::optional<std::array<std::uint64_t, 3>> version_parts(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  std::array<std::uint64_t, 3> parts{};
  std::size_t count = 0;
  while (true) {
    auto dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (count < 3) parts[count] = n;
    ++count;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  if (count < 3) return std::nullopt;
  return parts;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

}  // namespace

bool is_valid_update_version(std::string_view version) {
  if (version.empty() || version.size() > 32 || version.find("..") != std::string_view::npos) return false;
  for (char c : version) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_newer_version(std::string_view remote, std::string_view current) {
  auto r = version_parts(remote), c = version_parts(current);
  return r && c && *r > *c;
}

std::string installer_file_name(std::string_view version) {
  return fmt::format("Vantreel_{}_Windows_x64-setup.exe", version);
}

std::string index_file_name(std::string_view version) { return fmt::format("Vantreel_{}_update.json", version); }

std::string signed_update_message(const UpdateIndex& index) {
  return fmt::format("vantreel-update-index-1\n{}\n{}\n{}\n{}\n", index.version, index.file, index.size, index.sha256);
}

Result<UpdateIndex> parse_update_index(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return make_error("the version index is not a JSON object");
  UpdateIndex index;
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto size = doc.find("size");
  if (!text("version", index.version) || !text("file", index.file) || !text("sha256", index.sha256) ||
      !text("signature", index.signature) || size == doc.end() || !size->is_number_unsigned())
    return make_error("the version index lacks a field or has one of the wrong type");
  index.size = size->get<std::uint64_t>();
  auto digest = from_hex(index.sha256);
  if (!digest || digest->size() != 32) return make_error("the version index has a malformed sha256");
  for (char& c : index.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return index;
}

Result<void> verify_update_index(const UpdateIndex& index, std::string_view public_key_pem) {
  auto signature = from_hex(index.signature);
  if (!signature || signature->size() != 64) return make_error("malformed signature");
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  if (!bio) return make_error("cannot read the update key");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return make_error("the update key is not an Ed25519 key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return make_error("cannot check the signature");
  std::string message = signed_update_message(index);
  int ok = EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) return make_error("bad signature");
  return {};
}

}  // namespace vantreel::services::update
