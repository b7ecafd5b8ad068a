#pragma once
// POSIX shell command texts for the agent's file and search tools on a saved server (and, for the
// searches, on this machine). Pure builders: every path and pattern is quoted, so nothing the
// model writes can change what a command does, and every value stays an operand: it goes after
// "--" where the program takes it, or (for find, which reads any starting point that begins with
// "-", "(", ")", "," or "!" as its expression) with "./" in front.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::agent {

// 'text' with every ' written as '\'' ; the empty text becomes ''.
std::string quote_shell_arg(std::string_view text);

// A path for the server's shell: quote_shell_arg, except that a leading "~/" (or the path "~"
// alone) becomes "$HOME"/ followed by the quoted rest, so the home folder is the one the server's
// shell knows.
std::string quote_shell_path(std::string_view path);

// `folder` as find's starting point: "./" in front when find would read it as its expression.
std::string find_start_operand(std::string_view folder);

// "grep -rEn {-i }{'--exclude-dir=NAME' ...} -- {pattern} {folder} 2>/dev/null | head -n 200"
// Folders called one of `skip_dirs` are not searched (by either search).
std::string build_grep_command(std::string_view pattern, std::string_view folder, bool case_insensitive,
                               std::span<const std::string> skip_dirs = {});
// "find {folder} {-name NAME -prune -o }...-type f -name {pattern} -print 2>/dev/null | head -n 200"
std::string build_find_command(std::string_view pattern, std::string_view folder,
                               std::span<const std::string> skip_dirs = {});

// Bytes read from a server file: one more than a local read shows, so a longer file is seen to be
// longer without sending all of it.
inline constexpr std::size_t kRemoteReadBytes = 8001;
// "head -c 8001 -- {path}" behind the refusal of anything there that is not a regular file (a FIFO
// would hold the read until its time limit): "Not a regular file" on the error stream, status 1.
std::string build_remote_read_command(std::string_view path);

// The refusal of a write onto `target` (a quoted path): a folder gives "Is a directory", anything
// else there that is not a regular file "Not a regular file", each on the error stream with status
// 1; a new path passes. Its parts are joined with "&&".
std::string refuse_non_regular_target(std::string_view quoted_target);

// A write on a server goes through a symbolic link to its target, and the link stays. The command
// that finds where a write of `path` lands: a link is resolved with `readlink -f` and
// "VANTREEL_LINK_TARGET=" and its target are printed; the refusals of refuse_non_regular_target apply to that target (or to
// the path itself); a link that cannot be resolved ends with status kUnresolvedLinkStatus.
inline constexpr std::uint32_t kUnresolvedLinkStatus = 3;
std::string build_remote_target_probe(std::string_view path);
// The link's target from the probe's output, or nothing when the path is no link. An empty target
// is an empty text, never nothing.
std::optional<std::string> probed_link_target(std::string_view printed);

// Raw bytes per write command; their base64 form (64000 characters) keeps each command far below
// the 128 KiB a single argument of the server's shell may have.
inline constexpr std::size_t kRemoteWritePieceBytes = 48000;

// The commands that write `content` byte for byte to `path` on a server, in order. The bytes
// travel as base64 text through `base64 -d` into a temporary file beside the target (the target's
// name followed by ".vantreel-" and `temp_tag`), which the last command moves over the target;
// so no content can reach the shell as commands and no line end is added. The first command
// creates the folder, refuses a target that is not a regular file (refuse_non_regular_target), and
// copies an existing file's mode onto the temporary file. At least two commands: the pieces, then
// the move. `path` is where the bytes land: a link's target (build_remote_target_probe), never the
// link.
struct RemoteWritePlan {
  std::vector<std::string> pieces;  // first one with ">", the others with ">>"
  std::string finish;               // mv -f over the target
  std::string cleanup;              // rm -f of the temporary file, after a failure
};
RemoteWritePlan build_remote_write_plan(std::string_view path, std::string_view content, std::string_view temp_tag);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace vantreel::services::agent
