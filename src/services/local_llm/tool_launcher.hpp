#pragma once
// Starting outside tools as processes of their own: a relaunch throttle, a command line in a
// terminal window with the API key and base URL of the tool's relay file in its environment, an
// app through a URI handed to the desktop, and ending a tool's running instances before a restart.
//
// On Linux a command line runs as `x-terminal-emulator -e sh -c <line>`; without a terminal the
// start is refused with the line to run by hand (a terminal tool started without one would read
// nothing and write into our own output); a URI goes to xdg-open; running
// instances are found by executable name in /proc. On Windows a command line runs as
// `<interpreter> /C <line>` (the interpreter from resolve_shell) in a console window of its own
// and a process group of its own. The started processes are not followed: they outlive the
// program.
//
// The relay file (<home>/.vantreel/<tool id>.json) is read, never trusted: a model id is quoted
// for the shell that reads the line (sh, or cmd on Windows, where an id holding a double quote,
// "%" or "!" refuses the start: cmd expands or ends a quoted text there), "envKey" must be a plain
// variable name that is not PATH, HOME or an LD_* variable, and a value holding control characters
// refuses the start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/async_mutex.hpp"
#include "utils/platform/process.hpp"
#include "utils/result.hpp"

namespace vantreel::services::local_llm {

using SteadyTime = std::chrono::steady_clock::time_point;
using LaunchTimes = std::map<std::string, SteadyTime, std::less<>>;

inline constexpr std::string_view kPleaseWait = "Please wait before launching again";
inline constexpr auto kRelaunchGap = std::chrono::seconds(3);

// The launcher's state; start_tool holds `mutex` from the throttle check to the end of its start.
struct ProcessManager {
  AsyncMutex mutex;
  LaunchTimes launch_times;
};
ProcessManager& process_manager();

// Less than three whole seconds since the last accepted start of `tool_id` (a clock reading
// before the stored one counts as none elapsed).
bool recently_launched(const LaunchTimes& times, std::string_view tool_id,
                       SteadyTime now = std::chrono::steady_clock::now());
void record_launch_time(LaunchTimes& times, std::string_view tool_id,
                        SteadyTime now = std::chrono::steady_clock::now());

// What a relay file gives a launch; each key only when it held a string.
struct RelayValues {
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> model_id;
  std::optional<std::string> env_key;
};
// <home>/.vantreel/<tool_id>.json; none without a home folder or for an id that is not a plain name.
std::optional<std::filesystem::path> tool_relay_path(std::string_view tool_id);
// A missing, unreadable or invalid file gives no values.
RelayValues read_relay_values(const std::filesystem::path& path);

// Whether `name` may receive the API key: [A-Z_][A-Z0-9_]*, and not PATH, HOME or LD_*.
bool is_allowed_env_key(std::string_view name);
// `text` as one word for sh: unchanged when it holds only safe characters, else single-quoted.
std::string shell_quote(std::string_view text);
// `text` as one word in a line for cmd /C: unchanged when it holds only the same safe characters,
// else in double quotes (backslashes before the closing quote doubled, for the program's own
// splitting). A text holding a double quote, "%", "!" or a control character cannot be kept as
// data there and is refused ("Spawn error: ..."). Pure; both builds have it.
Result<std::string> cmd_quote(std::string_view text);
// The model argument quoted for this platform's launch: shell_quote on Linux, cmd_quote on Windows.
Result<std::string> quote_model_argument(std::string_view text);

// The program and arguments for a command line. Linux: the terminal (when given) running sh -c,
// or sh. Windows: the interpreter (when given, else "cmd") with "/C" and the line as one argument,
// in a console of its own.
platform::SpawnOptions terminal_command(std::string_view command_line, const std::optional<std::string>& terminal);
// Linux: the terminal program on this machine, if any. Windows: the command interpreter, never
// nothing: %COMSPEC% when it names an existing path, else %SystemRoot%\System32\cmd.exe when that
// exists, else the bare name "cmd" (left to the search path).
std::optional<std::string> resolve_shell();

// Every decision of a command-line launch, before anything is started.
struct ToolLaunch {
  std::string command_line;
  std::vector<std::pair<std::string, std::string>> env;
};
// `mimocode_model` is MiMo Code's own current model (used for that tool instead of the relay's).
Result<ToolLaunch> plan_tool_launch(std::string_view tool_id, std::string_view command_line, const RelayValues& relay,
                                    const std::optional<std::string>& mimocode_model);

// MiMo Code's current model, as its configuration names it under our provider. The one seam
// through which the launcher asks MiMo Code's reader: by default tool_config's
// mimocode_applied_model; a reader set here (tests) takes its place.
using MimocodeModelReader = std::function<std::optional<std::string>()>;
void set_mimocode_model_reader(MimocodeModelReader reader);
std::optional<std::string> current_mimocode_model();

// The first word of a command line as the shell that runs it splits it: up to the first blank, or
// the text between a leading pair of double quotes. Empty for a blank line.
std::string command_word(std::string_view command_line);

inline constexpr std::string_view kNotOnPath = "{} not found on PATH";
inline constexpr std::string_view kNoTerminal = "No terminal was found to start it in: run \"{}\" in a terminal";

// Refused with kNoTerminal on Linux when no terminal is installed.
Result<void> spawn_tool_with_env(std::string_view tool_id, std::string_view command_line);
// spawn_tool_with_env once the line's first word is an executable on PATH, else kNotOnPath with
// that word (a started shell would only print "not found" where nobody reads it). A blank line
// has no word to look up and is passed on as it is.
Result<void> spawn_tool_on_path(std::string_view tool_id, std::string_view command_line);
Result<void> launch_via_shell_uri(std::string_view tool_id, std::string_view uri);

// Ends every process (with its tree) whose executable is named `name`; this process is spared.
bool kill_processes_named(std::string_view name);
// For each of the tool's image names; true when at least one process was ended.
bool kill_running_instances(std::string_view tool_id);

}  // namespace vantreel::services::local_llm
