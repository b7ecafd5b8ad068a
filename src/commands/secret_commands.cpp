#include "commands/secret_commands.hpp"

#include "ipc/reply.hpp"
#include "services/secret_envelope.hpp"

namespace vantreel::commands::secret_commands {

namespace {
// The envelope of the largest secret: prefix, then the hex of nonce, ciphertext and tag.
constexpr std::size_t kMaxEnvelopeBytes = services::kEnvelopePrefix.size() + 2 * (12 + kMaxSecretBytes + 16);
}  // namespace

Result<std::string> encrypt_secret(std::string_view plaintext) {
  if (plaintext.size() > kMaxSecretBytes) return make_error(std::string(kSecretTooLarge));
  auto sealed = services::encrypt_api_key(plaintext);
  if (!sealed) return make_error(sealed.error());
  return ipc::reply::text(*sealed);
}

Result<std::string> decrypt_secret(std::string_view encrypted) {
  std::size_t limit = services::is_envelope(encrypted) ? kMaxEnvelopeBytes : kMaxSecretBytes;
  if (encrypted.size() > limit) return make_error(std::string(kSecretTooLarge));
  return ipc::reply::text(services::decrypt_api_key(encrypted));
}

Result<std::string> is_key_destroyed(std::string_view internal_id, const services::ModelManager& manager) {
  return ipc::reply::boolean(manager.is_key_destroyed(internal_id));
}

}  // namespace vantreel::commands::secret_commands
