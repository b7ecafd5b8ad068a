#include "services/agent/command_guard.hpp"

#include "services/agent/command_output.hpp"
#include "services/agent/data_guard.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::agent {

namespace {

constexpr std::string_view kOperators = ";&|()<>\n";
constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kGlobChars = "*?[";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One word being read: its text, and the same with every character that came quoted written
// behind a backslash when it would be special to a glob (so a quoted "*" stays a star).
struct Word {
  std::string text;
  std::string pattern;
  bool started = false;  // a quote pair alone ('') makes an empty word
  bool globbed = false;  // an unquoted glob character
};

class Lexer {
 public:
  Lexer(std::string_view command, const std::optional<std::string>& home) : in_(command), home_(home) {}

  // Each finished word goes to `take`.
  template <class Take>
  void run(Take&& take) {
    while (at_ < in_.size()) {
      char c = in_[at_];
      if (kBlanks.find(c) != std::string_view::npos || kOperators.find(c) != std::string_view::npos) {
        ++at_;
        finish(take);
      } else if (c == '\'') {
        single_quoted();
      } else if (c == '"') {
        double_quoted();
      } else if (c == '\\') {
        escaped();
      } else if (c == '$' && home_variable()) {
        continue;
      } else if (c == '~' && tilde_here()) {
        continue;
      } else {
        put(c, false);
        ++at_;
      }
    }
    finish(take);
  }

 private:
  template <class Take>
  void finish(Take& take) {
    if (word_.started || !word_.text.empty()) take(std::move(word_));
    word_ = Word{};
  }

  void put(char c, bool quoted) {
    word_.started = true;
    word_.text.push_back(c);
    if (quoted && (kGlobChars.find(c) != std::string_view::npos || c == '\\' || c == ']')) word_.pattern.push_back('\\');
    if (!quoted && kGlobChars.find(c) != std::string_view::npos) word_.globbed = true;
    word_.pattern.push_back(c);
  }
  void put_text(std::string_view text) {
    for (char c : text) put(c, true);  // an expansion's result is not globbed again here
  }

  void single_quoted() {
    word_.started = true;
    for (++at_; at_ < in_.size() && in_[at_] != '\''; ++at_) put(in_[at_], true);
    ++at_;
  }

  void double_quoted() {
    word_.started = true;
    for (++at_; at_ < in_.size() && in_[at_] != '"';) {
      char c = in_[at_];
      if (c == '\\' && at_ + 1 < in_.size() && std::string_view("$`\"\\\n").find(in_[at_ + 1]) != std::string_view::npos) {
        if (in_[at_ + 1] != '\n') put(in_[at_ + 1], true);
        at_ += 2;
      } else if (c == '$' && home_variable()) {
        continue;
      } else {
        put(c, true);
        ++at_;
      }
    }
    ++at_;
  }

  void escaped() {
    if (at_ + 1 < in_.size() && in_[at_ + 1] != '\n') put(in_[at_ + 1], true);
    at_ += 2;  // a backslash before a line end joins the lines
  }

  // "$HOME" or "${HOME}" at the cursor: replaced when the home folder is known.
  bool home_variable() {
    if (!home_) return false;
    std::string_view rest = in_.substr(at_);
    std::size_t length = 0;
    if (rest.starts_with("${HOME}")) length = 7;
    else if (rest.starts_with("$HOME") && (rest.size() == 5 || !is_name_char(rest[5]))) length = 5;
    if (length == 0) return false;
    put_text(*home_);
    at_ += length;
    return true;
  }

  // An unquoted "~" that the shell expands: at the start of a word or after "=" or ":", followed by
  // "/", the end of the word or the end of the command.
  bool tilde_here() {
    if (!home_) return false;
    bool after_start = !word_.started || word_.text.ends_with('=') || word_.text.ends_with(':');
    if (!after_start) return false;
    char next = at_ + 1 < in_.size() ? in_[at_ + 1] : ' ';
    if (next != '/' && kBlanks.find(next) == std::string_view::npos && kOperators.find(next) == std::string_view::npos)
      return false;
    put_text(*home_);
    ++at_;
    return true;
  }

  std::string_view in_;
  const std::optional<std::string>& home_;
  std::size_t at_ = 0;
  Word word_;
};

// A "[...]" set at `p` (just past the "["): whether `c` is in it, and where the set ends (npos
// when it does not close, and the "[" is then an ordinary character).
std::size_t match_set(std::string_view p, std::size_t at, char c, bool& matched) {
  bool negate = at < p.size() && (p[at] == '!' || p[at] == '^');
  if (negate) ++at;
  bool hit = false;
  bool first = true;
  for (; at < p.size(); first = false) {
    if (p[at] == ']' && !first) {
      matched = hit != negate;
      return at + 1;
    }
    char lo = p[at];
    if (lo == '\\' && at + 1 < p.size()) lo = p[++at];
    char hi = lo;
    if (at + 2 < p.size() && p[at + 1] == '-' && p[at + 2] != ']') {
      hi = p[at + 2];
      if (hi == '\\' && at + 3 < p.size()) hi = p[at + 3], ++at;
      at += 2;
    }
    if (lo <= c && c <= hi) hit = true;
    ++at;
  }
  return std::string_view::npos;
}

bool match_from(std::string_view p, std::size_t pi, std::string_view n, std::size_t ni) {
  while (pi < p.size()) {
    char pc = p[pi];
    if (pc == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      if (pi == p.size()) return true;
      for (std::size_t k = ni; k <= n.size(); ++k)
        if (match_from(p, pi, n, k)) return true;
      return false;
    }
    if (ni == n.size()) return false;
    if (pc == '?') {
      ++pi, ++ni;
      continue;
    }
    if (pc == '[') {
      bool matched = false;
      std::size_t end = match_set(p, pi + 1, n[ni], matched);
      if (end != std::string_view::npos) {
        if (!matched) return false;
        pi = end, ++ni;
        continue;
      }
    }
    if (pc == '\\' && pi + 1 < p.size()) pc = p[++pi];
    if (pc != n[ni]) return false;
    ++pi, ++ni;
  }
  return ni == n.size();
}

// The pattern's path parts, split at unquoted slashes.
std::vector<std::string_view> path_parts(std::string_view pattern) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '/') {
      parts.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(pattern.substr(start));
  return parts;
}

bool has_glob(std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '\\') ++i;
    else if (kGlobChars.find(part[i]) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

CommandGuardContext local_command_guard_context() {
  CommandGuardContext context;
  if (auto home = platform::home_dir()) context.home = platform::path_text(*home);
  context.protected_names = program_data_folder_names();
  return context;
}

std::vector<std::string> shell_words(std::string_view command, const std::optional<std::string>& home) {
  std::vector<std::string> words;
  Lexer(command, home).run([&](Word w) { words.push_back(std::move(w.text)); });
  return words;
}

bool glob_matches(std::string_view pattern, std::string_view name) {
  if (!name.empty() && name.front() == '.') {
    std::string_view p = pattern;
    if (p.starts_with("\\.")) return match_from(p, 2, name, 1);
    if (!p.starts_with('.')) return false;
  }
  return match_from(pattern, 0, name, 0);
}

std::optional<std::string> refused_command_pattern(std::string_view command, const CommandGuardContext& context) {
  if (auto raw = dangerous_pattern_in(command)) return std::string(*raw);
  // Quotes and backslashes removed: every pattern.
  std::string unquoted;
  Lexer(command, std::nullopt).run([&](Word w) { unquoted += w.text + " "; });
  if (auto spelled = dangerous_pattern_in(unquoted)) return std::string(*spelled);
  // The home folder expanded as well: the program's own names only ("rm -rf ~/build" would
  // otherwise read as "rm -rf /").
  std::string joined;
  std::optional<std::string> globbed;
  Lexer(command, context.home).run([&](Word w) {
    if (!joined.empty()) joined.push_back(' ');
    joined += w.text;
    if (!w.globbed || globbed) return;
    std::string pattern = lower_for_matching(w.pattern);
    for (std::string_view part : path_parts(pattern)) {
      if (!has_glob(part)) continue;
      for (const std::string& name : context.protected_names)
        if (glob_matches(part, lower_for_matching(name))) globbed = name;
    }
  });
  if (auto spelled = dangerous_pattern_in(joined); spelled && spelled->find("vantreel") != std::string_view::npos)
    return std::string(*spelled);
  return globbed;
}

}  // namespace vantreel::services::agent
