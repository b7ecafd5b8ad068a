#pragma once
// Rules that both command runners (this machine and saved servers) share: the refusal list for
// local commands, the two time-limit classes, the shaping of a command's output for the model and
// the cut of a command for log lines. All pure.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::agent {

inline constexpr std::uint64_t kShortCommandSecs = 60;
inline constexpr std::uint64_t kLongCommandSecs = 600;
inline constexpr std::size_t kCommandOutputCap = 8000;
inline constexpr std::size_t kCommandLogPreviewBytes = 200;
inline constexpr std::string_view kStderrSeparator = "\n--- stderr ---\n";

// Tested in this order against the lower-cased command; the first hit names the refusal.
inline constexpr std::array<std::string_view, 7> kDangerousCommandPatterns = {
    ".vantreel", "vantreel.exe", "stop-process", "taskkill", "format c:", "rd /s /q c:\\", "rm -rf /",
};

// Lower-case texts that give a command the long time limit. Three end in a blank on purpose:
// "tar " must not match "avatar.txt".
inline constexpr std::array<std::string_view, 46> kLongRunningCommandMarkers = {
    "npm install",   "npm ci",          "npm run build", "cargo install", "cargo build",   "pip install",
    "pip3 install",  "apt install",     "apt-get install", "apt upgrade", "apt-get upgrade", "dnf install",
    "dnf upgrade",   "dnf update",      "yum install",   "yum upgrade",   "yum update",    "pacman -s",
    "pacman -syu",   "pacman -syyu",    "zypper install", "zypper in ",   "zypper update", "zypper up",
    "apk add",       "apk upgrade",     "brew install",  "curl",          "wget",          "tar ",
    "unzip ",        "huggingface-cli", "modelscope",    "docker pull",   "docker build",  "nohup",
    "install.sh",    "install.ps1",     "cargo check",   "cargo test",    "yarn install",  "yarn build",
    "git clone",     "dpkg -i",         "snap install",  "nvm install",
};

// The command lower-cased for the substring tests above. Every pattern is ASCII, so only the
// characters whose lower case is ASCII matter: A-Z, U+212A KELVIN SIGN (k) and U+0130 (i followed
// by a combining dot). Everything else lower-cases to non-ASCII bytes and is copied unchanged,
// which gives the same test results as full Unicode lower-casing.
std::string lower_for_matching(std::string_view command);

// The first dangerous pattern the command contains, if any.
std::optional<std::string_view> dangerous_pattern_in(std::string_view command);

// "Command blocked: contains '{}'. This operation could damage Vantreel or user data."
std::string blocked_command_message(std::string_view pattern);

// 600 when the lower-cased command contains a long-running marker, else 60.
std::uint64_t command_timeout_secs(std::string_view command);

// Output, then (when both are non-empty) the separator, then the error text; a text longer than
// 8000 bytes keeps its last 8000 bytes (never a broken character) behind
// "... [output truncated, showing last 7KB]\n"; an empty text becomes
// "Command completed (exit code: {code})".
std::string shape_command_output(std::string_view out, std::string_view err, std::int64_t code);

// The same from the streams' last bytes: `kept` is the end of a stream that carried `total`
// bytes. At least the last 8000 bytes of each must be kept (kCommandOutputKeep) for the result
// to equal the shaping of the whole streams.
struct StreamTail {
  std::string_view kept;
  std::uint64_t total = 0;
};
std::string shape_command_output(StreamTail out, StreamTail err, std::int64_t code);
// What a runner keeps of each stream while it streams in.
inline constexpr std::size_t kCommandOutputKeep = kCommandOutputCap;

// The same from raw kept bytes, as both runners collect them: each kept end becomes valid UTF-8
// first (a stream cut inside a character starts at the next whole one; invalid bytes are
// replaced), and its stream's size is counted with that text in place of the kept bytes.
std::string shape_kept_output(std::string_view out, std::uint64_t out_total, std::string_view err,
                              std::uint64_t err_total, std::int64_t code);

// The command for a log line: whole when it has at most 200 bytes, else its longest prefix of at
// most 200 bytes that does not end inside a character. A command that hands sudo a password on
// its standard input (a word "sudo" and an option "-S", "--stdin" or a cluster with "S") is not
// shown: "({n}-byte command that gives sudo a password; not logged)". A quoted word that holds
// "sudo" counts as a command of its own (`sh -c "echo pw | sudo -S id"`, nested too).
std::string command_log_preview(std::string_view command);

// What a log line says of a command whose text is not shown: "({n}-byte command)".
std::string command_log_size(std::string_view command);

}  // namespace vantreel::services::agent
