#pragma once
// The sudo hand-off on a saved server, pure. The password never reaches the model's command as a
// value it could print: a command that uses sudo is run behind a prelude that reads the password
// from standard input, unlocks sudo with it and drops it (without a terminal sudo keys its
// credential cache to the process that ran it, the shell, so the command's own `sudo` then needs no
// password):
//   IFS= read -r VANTREEL_SUDO_PASSWORD; printf '%s\n' "$VANTREEL_SUDO_PASSWORD" | sudo -S -v -p '' 2>/dev/null;
//   unset VANTREEL_SUDO_PASSWORD; { <command>
//   }; exit $?
// The command sits in a group that is not the script's last command: bash and zsh run the last
// simple command of a `-c` script (zsh also inside a group) with exec, and a sudo run that way is a
// child of sshd's process, not of the shell, and finds no credentials. The line feed ends a comment
// the command may end with.
//
// The shell that reads the password first runs the user's start-up files (bash: ~/.bashrc, which
// Debian's own sources ~/.bash_aliases from; zsh: ~/.zshenv), and a function or trap there could
// read it. The runner hashes those files before the first hand-off on a server and refuses every
// later one once a hash changed (startup_files_hash_command, changed_startup_files). What this
// cannot see: a file that was already changed before that first hand-off, and a file written to
// answer the hash command itself with the old hashes (the command runs in the same shell).
//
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

// Replaces every form of `secret` (when not empty) by "***". With `cut_end` (the text is the head of
// a longer one), an end of the text that is the start of a form is dropped too.
std::string mask_secret(std::string text, std::string_view secret, bool cut_end = false);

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

// The start-up files, in the user's home folder, that the shell of an ssh command may run first.
inline constexpr std::string_view kStartupFiles[] = {".bashrc", ".bash_aliases", ".zshenv"};

// Prints one line per start-up file: "{name} {hash}" (SHA-256, else cksum, as the server has them),
// "{name} other" for a file that is not a regular one, "{name} -" for none.
std::string startup_files_hash_command();

// The names of the start-up files whose lines differ between two outputs of that command.
std::vector<std::string> changed_startup_files(std::string_view before, std::string_view now);

// The refusal of a hand-off after `files` changed.
std::string startup_files_changed_text(std::string_view server_id, const std::vector<std::string>& files);

}  // namespace vantreel::services::ssh
