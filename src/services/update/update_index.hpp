#pragma once
// The signed version index of a release: which installer belongs to a version, how long it is and
// its SHA-256, with an Ed25519 signature over all of these. Each release publishes it as
// "Vantreel_{version}_update.json" beside the installer (see the README).
//
//   {"version": "5.4.0", "file": "Vantreel_5.4.0_Windows_x64-setup.exe", "size": 123456,
//    "sha256": "<64 hex digits>", "signature": "<128 hex digits>"}
//
// The signature covers signed_update_message(): the lines "vantreel-update-index-1", version,
// file, size in decimal and sha256 in lower case, each ended by "\n".
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::update {

struct UpdateIndex {
  std::string version;
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  std::string signature;  // hex, 64 bytes
};

// Letters, digits, ".", "+" and "-", 1 to 32 of them, and no "..".
bool is_valid_update_version(std::string_view version);
// Dotted numbers compared by their first three parts, an optional leading "v"; false when either
// has fewer than three parts or a part that is not a number.
bool is_newer_version(std::string_view remote, std::string_view current);

std::string installer_file_name(std::string_view version);
std::string index_file_name(std::string_view version);
std::string signed_update_message(const UpdateIndex& index);

// Reads the index (an object with exactly the fields above, strictly typed).
Result<UpdateIndex> parse_update_index(std::string_view json);
// Checks the signature with the Ed25519 public key in PEM form.
Result<void> verify_update_index(const UpdateIndex& index, std::string_view public_key_pem);

}  // namespace vantreel::services::update
