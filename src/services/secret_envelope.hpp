#pragma once
// The "enc:v1:" envelope for API keys and server passwords.
//
// An envelope is "enc:v1:" followed by the lower-case hex of a 12-byte nonce, the AES-256-GCM
// ciphertext of the secret and the 16-byte tag. The envelope key is HMAC-SHA-256 keyed with a
// 32-byte random file secret (<data dir>/config/.encryption_key) over "<machine>|<user>", so an
// envelope opens only on the machine and account that made it. The key is derived anew on every
// call and never kept in memory.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::services {

inline constexpr std::string_view kEnvelopePrefix = "enc:v1:";

// Placeholder key some endpoints are configured with; it is never enciphered.
inline constexpr std::string_view kPlaceholderApiKey = "nokey";
// Identities used when the machine or the user cannot be named.
inline constexpr std::string_view kFallbackMachineIdentity = "vantreel-fallback";
inline constexpr std::string_view kFallbackUserIdentity = "unknown";

using EnvelopeKey = std::array<std::uint8_t, 32>;

// Where the envelope key comes from. The standard source reads the key file in the data folder,
// the machine identity of the platform layer and the user name from the environment.
struct EnvelopeKeySource {
  std::filesystem::path key_file;
  std::function<std::string()> machine_identity;
  std::function<std::string()> user_identity;

  static EnvelopeKeySource standard();
};

inline bool is_envelope(std::string_view text) { return text.substr(0, kEnvelopePrefix.size()) == kEnvelopePrefix; }

class SecretEnvelope {
 public:
  explicit SecretEnvelope(EnvelopeKeySource source = EnvelopeKeySource::standard());

  // The envelope of `secret`. The empty text, a text that already is an envelope and the
  // placeholder key come back unchanged. A failure is an error, never the plain secret.
  Result<std::string> encrypt(std::string_view secret) const;

  // The plain text of an envelope; a text without the prefix comes back unchanged. An envelope
  // that cannot be opened gives the empty text (the reason is logged). Never fails.
  std::string decrypt(std::string_view text) const;

  // Reads (or, when absent, creates) the key file and derives the envelope key.
  Result<EnvelopeKey> load_or_create_key() const;

 private:
  Result<std::vector<std::uint8_t>> read_or_create_file_secret() const;

  EnvelopeKeySource source_;
};

// Writes a fresh 32-byte file secret to `path`, owner-only, and only if no file is there yet: the
// bytes are written to a private temp file that is then published without replacing anything, so
// a reader never sees a half-written key and two racing writers end with one key. Returns the
// secret in the file.
Result<std::vector<std::uint8_t>> write_encryption_key(const std::filesystem::path& path);

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);
std::string encode_hex(const std::uint8_t* data, std::size_t size);

// The standard envelope, for every caller that just needs a key deciphered before use.
Result<std::string> encrypt_api_key(std::string_view secret);
std::string decrypt_api_key(std::string_view text);

}  // namespace vantreel::services
