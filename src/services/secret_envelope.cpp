#include "services/secret_envelope.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/machine.hpp"
#include "utils/utf8.hpp"
#include "utils/log.hpp"
#include "utils/fs.hpp"

namespace vantreel::services {

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::model_manager";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kFileSecretSize = 32;

// One process-wide lock around reading, moving aside and creating the key file: two first calls
// on different threads end with the same key.
std::mutex& key_file_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

std::string openssl_error_text(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Keeps secret bytes from outliving their use.
template <class C>
void wipe(C& c) {
  if (!c.empty()) OPENSSL_cleanse(c.data(), c.size());
}

// Reads at most `limit` bytes of the file; more means "too long", which is all the caller needs.
Result<std::vector<std::uint8_t>> read_limited(const std::filesystem::path& path, std::size_t limit,
                                               platform::ReadFailure* failure = nullptr) {
  auto text = platform::read_file_head(path, limit, failure);
  if (!text) return make_error(text.error());
  std::vector<std::uint8_t> out(text->begin(), text->end());
  wipe(*text);
  return out;
}

// Moves an unusable key file out of the way under a name that is not taken yet; its bytes are kept
// so the user (or support) can still recover envelopes made under it.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path aside = path;
    aside += ".invalid-" + std::to_string(stamp) + (attempt ? "-" + std::to_string(attempt) : "");
    auto moved = platform::rename_no_replace(path, aside);
    if (!moved) return make_error(moved.error());
    if (*moved) return aside;
  }
  return make_error("no free name to move the key file aside");
}

}  // namespace

EnvelopeKeySource EnvelopeKeySource::standard() {
  EnvelopeKeySource s;
  s.key_file = platform::data_dir() / "config" / ".encryption_key";
  s.machine_identity = [] {
    if (auto id = platform::machine_id()) return *id;
    if (auto v = env_value("COMPUTERNAME")) return *v;
    if (auto v = env_value("HOSTNAME")) return *v;
    return std::string(kFallbackMachineIdentity);
  };
  s.user_identity = [] {
    if (auto v = env_value("USERNAME")) return *v;
    if (auto v = env_value("USER")) return *v;
    return std::string(kFallbackUserIdentity);
  };
  return s;
}

std::string encode_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0F]);
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return make_error("Odd number of digits");
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // Only the position: the text may be a plain secret that merely starts like an envelope.
      return make_error(fmt::format("Invalid character at index {}", hi < 0 ? i : i + 1));
    }
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

Result<std::vector<std::uint8_t>> write_encryption_key(const std::filesystem::path& path) {
  std::vector<std::uint8_t> secret(kFileSecretSize);
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
    return make_error(fmt::format("Failed to write encryption key: {}", openssl_error_text("no random bytes")));

  // Owner-only, like every folder of ours: the key may be the first file written there. A failure
  // shows in the write below.
  if (auto made = create_private_folders(path.parent_path()); !made)
    log::warnf(kTarget, "[ModelManager] Could not create the key's folder: {}", made.error());

  // A key that another call put there first wins and is the one used.
  std::string bytes(secret.begin(), secret.end());
  auto created = platform::create_file_exclusive(path, bytes, std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_write);
  wipe(bytes);
  if (!created) {
    wipe(secret);
    return make_error(fmt::format("Failed to write encryption key: {}", created.error()));
  }
  if (!*created) {
    wipe(secret);
    auto existing = read_limited(path, kFileSecretSize + 1);
    if (!existing) return make_error(fmt::format("Failed to read encryption key: {}", existing.error()));
    return existing;
  }
  log::info(kTarget, "[ModelManager] Generated new encryption key");
  return secret;
}

SecretEnvelope::SecretEnvelope(EnvelopeKeySource source) : source_(std::move(source)) {}

Result<std::vector<std::uint8_t>> SecretEnvelope::read_or_create_file_secret() const {
  std::lock_guard lock(key_file_mutex());
  const auto& path = source_.key_file;
  platform::ReadFailure failure;
  auto bytes = read_limited(path, kFileSecretSize + 1, &failure);
  if (!bytes && failure.missing) return write_encryption_key(path);
  if (!bytes) return make_error(fmt::format("Failed to read encryption key: {}", bytes.error()));
  if (bytes->size() == kFileSecretSize) return bytes;

  wipe(*bytes);
  log::warn(kTarget, "[ModelManager] Invalid encryption key file, regenerating");
  auto aside = move_aside(path);
  if (!aside) return make_error(fmt::format("Failed to move invalid encryption key aside: {}", aside.error()));
  log::warnf(kTarget, "[ModelManager] Invalid encryption key file kept as {}", platform::path_text(*aside));
  auto fresh = write_encryption_key(path);
  if (fresh && fresh->size() != kFileSecretSize)
    return make_error("Failed to write encryption key: another invalid key file appeared");
  return fresh;
}

Result<EnvelopeKey> SecretEnvelope::load_or_create_key() const {
  auto secret = read_or_create_file_secret();
  if (!secret) return make_error(secret.error());
  if (secret->size() != kFileSecretSize) {
    wipe(*secret);
    return make_error("Failed to read encryption key: wrong length");
  }
  std::string message = source_.machine_identity() + "|" + source_.user_identity();
  EnvelopeKey key{};
  unsigned int len = 0;
  const unsigned char* ok = HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                 key.data(), &len);
  wipe(*secret);
  if (!ok || len != key.size()) return make_error(fmt::format("Key derivation failed: {}", openssl_error_text("HMAC")));
  return key;
}

Result<std::string> SecretEnvelope::encrypt(std::string_view secret) const {
  if (secret.empty() || is_envelope(secret) || secret == kPlaceholderApiKey) return std::string(secret);

  auto key = load_or_create_key();
  if (!key) {
    log::errorf(kTarget, "[ModelManager] Encryption key error: {}", key.error());
    return make_error(fmt::format("Encryption key error: {}", key.error()));
  }
  auto fail = [&](std::string why) -> Result<std::string> {
    OPENSSL_cleanse(key->data(), key->size());
    log::errorf(kTarget, "[ModelManager] AES encryption failed: {}", why);
    return make_error(fmt::format("AES encryption failed: {}", why));
  };

  std::vector<std::uint8_t> out(kNonceSize + secret.size() + kTagSize);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return fail(openssl_error_text("no random bytes"));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len,
                        reinterpret_cast<const unsigned char*>(secret.data()), static_cast<int>(secret.size())) != 1 ||
      static_cast<std::size_t>(len) != secret.size() ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + secret.size()) != 1) {
    wipe(out);
    return fail(openssl_error_text("cipher error"));
  }
  OPENSSL_cleanse(key->data(), key->size());
  log::info(kTarget, "[ModelManager] API key encrypted successfully");
  return std::string(kEnvelopePrefix) + encode_hex(out.data(), out.size());
}

std::string SecretEnvelope::decrypt(std::string_view text) const {
  if (text.empty() || !is_envelope(text)) return std::string(text);
  auto bytes = decode_hex(text.substr(kEnvelopePrefix.size()));
  if (!bytes) {
    log::errorf(kTarget, "[ModelManager] Hex decode failed: {}", bytes.error());
    return {};
  }
  if (bytes->size() <= kNonceSize) {
    log::error(kTarget, "[ModelManager] Encrypted data too short");
    return {};
  }
  auto key = load_or_create_key();
  if (!key) {
    log::errorf(kTarget, "[ModelManager] Encryption key error: {}", key.error());
    return {};
  }
  const std::size_t body = bytes->size() - kNonceSize;
  if (body < kTagSize) {
    OPENSSL_cleanse(key->data(), key->size());
    log::error(kTarget, "[ModelManager] AES decryption failed: authentication failed");
    return {};
  }
  const std::size_t n = body - kTagSize;
  std::string plain(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), bytes->data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                              bytes->data() + kNonceSize, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                bytes->data() + kNonceSize + n) == 1;
  int tail = 0;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  ERR_clear_error();
  if (!ok) {
    wipe(plain);
    // The cipher says no more than "it did not open": wrong key or altered bytes look the same.
    log::error(kTarget, "[ModelManager] AES decryption failed: authentication failed");
    return {};
  }
  if (!utf8::is_valid(plain)) {
    wipe(plain);
    log::error(kTarget, "[ModelManager] Decrypted key is not valid UTF-8");
    return {};
  }
  return plain;
}

Result<std::string> encrypt_api_key(std::string_view secret) { return SecretEnvelope().encrypt(secret); }

std::string decrypt_api_key(std::string_view text) { return SecretEnvelope().decrypt(text); }

}  // namespace vantreel::services
