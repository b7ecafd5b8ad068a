#pragma once
// Bodies of the secret commands: encrypt_secret, decrypt_secret, is_key_destroyed.
#include <cstddef>
#include <string>
#include <string_view>

#include "services/model_manager.hpp"
#include "utils/result.hpp"

namespace vantreel::commands::secret_commands {

// A secret is at most 1 MiB; a larger one (or the envelope of one) is refused with
// "Secret too large (over 1 MiB)".
inline constexpr std::size_t kMaxSecretBytes = 1024 * 1024;
inline constexpr std::string_view kSecretTooLarge = "Secret too large (over 1 MiB)";

// The envelope of `plaintext` as a JSON string; a failed encipher rejects the call.
Result<std::string> encrypt_secret(std::string_view plaintext);
// The plain text as a JSON string (the empty text when the envelope does not open).
Result<std::string> decrypt_secret(std::string_view encrypted);
// true or false.
Result<std::string> is_key_destroyed(std::string_view internal_id, const services::ModelManager& manager);

}  // namespace vantreel::commands::secret_commands
