#pragma once
// The judgement of a command for this machine before it runs: the second line of defence behind
// the data-folder guard of the file tools. A command is refused when one of the dangerous patterns
// (command_output.hpp) appears in its text as written, or in its words as the shell will see them:
// quotes and backslashes removed, and "~" (at the start of a word or after an unquoted "=" or
// ":"), "$HOME" and "${HOME}" replaced by the home folder. A word with an unquoted glob ("*", "?",
// "[...]") is refused when one of its path parts matches the name of a protected folder, with the
// shell's rule that a leading "." is matched only by a "." written out.
//
// Other expansions (variables, command substitution, brace lists) are not followed: a model set on
// hiding a name still meets the file tools' guard and the folder's permissions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::agent {

struct CommandGuardContext {
  std::optional<std::string> home;           // the home folder as text; nothing: "~" stays as it is
  std::vector<std::string> protected_names;  // folder names a glob must not match (".vantreel")
};

// The home folder and the names of the program's data and relay folders.
CommandGuardContext local_command_guard_context();

// The words of `command` after quote and backslash removal and the home expansions above.
// Operators (; & | ( ) < > and line ends) separate words and are not kept.
std::vector<std::string> shell_words(std::string_view command, const std::optional<std::string>& home);

// Shell pattern matching of one file name: "*", "?", "[...]" (with "!" or "^" for negation and
// ranges), "\" quoting the next character; a leading "." of `name` only matches a literal ".".
bool glob_matches(std::string_view pattern, std::string_view name);

// The pattern (or protected name) that refuses the command, if any.
std::optional<std::string> refused_command_pattern(std::string_view command, const CommandGuardContext& context);

}  // namespace vantreel::services::agent
