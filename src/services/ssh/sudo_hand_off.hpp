#pragma once
// The sudo hand-off on a saved server, pure. The password never reaches the model's command as a
// value it could print: a command that uses sudo is run behind a prelude that reads the password
// from standard input, unlocks sudo with it and drops it (without a terminal sudo keys its
// credential cache to the shell that asked, so the command's own `sudo` then needs no password):
//   IFS= read -r VANTREEL_SUDO_PASSWORD; printf '%s\n' "$VANTREEL_SUDO_PASSWORD" | sudo -S -v -p '' 2>/dev/null;
//   unset VANTREEL_SUDO_PASSWORD; <command>
// As a second layer, the password is masked as "***" in everything the command prints: as written,
// in base64 (standard and URL-safe alphabets, with or without padding), in lower- and upper-case
// hex and reversed, each also with the line feed that `echo` adds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::ssh {

inline constexpr std::string_view kSudoVariable = "VANTREEL_SUDO_PASSWORD";

// Whether `command` gets the prelude: it names sudo.
bool uses_sudo(std::string_view command);

// The prelude and the command (the password goes to standard input, followed by a line feed).
std::string primed_sudo_command(std::string_view command);

// The texts masked for `secret`, longest first; forms shorter than 4 characters (but never the
// secret itself) are left out, as they would mask ordinary output.
std::vector<std::string> secret_forms(std::string_view secret);

// Replaces every form of `secret` (when not empty) by "***".
std::string mask_secret(std::string text, std::string_view secret);

// The longest form of `secret` (0 for none): how many bytes more than it shows a runner keeps of
// a stream's end, so that a form cut by the start of the kept bytes can be dropped whole.
std::size_t secret_margin(std::string_view secret);

// Masks a stream of which `kept` holds the end and `total` counts every byte. When the stream was
// cut (`total` is more than the kept bytes), the first `margin` bytes of the masked text are
// dropped: they may hold the rest of a form whose start was not kept. `total` is counted again with
// the masked text in place of the kept bytes (the dropped margin counts among the bytes not kept).
void mask_kept_stream(std::string& kept, std::uint64_t& total, std::string_view secret, std::size_t margin);

// The text for the model when a sudo password is saved for `server_id`.
std::string sudo_password_available_text(std::string_view server_id);

}  // namespace vantreel::services::ssh
