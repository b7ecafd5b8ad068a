#include "services/ssh/sudo_hand_off.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "services/agent/command_output.hpp"
#include "services/agent/shell_commands.hpp"

namespace vantreel::services::ssh {

namespace {

std::string hex(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Reversed character by character, as `rev` does (a multi-byte character keeps its bytes' order).
std::string reversed(std::string_view text) {
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  std::string out;
  out.reserve(text.size());
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
  return out;
}

void add_base64_forms(std::vector<std::string>& forms, std::string_view bytes) {
  std::string standard = agent::base64_encode(bytes);
  std::string url_safe = standard;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  for (std::string form : {standard, url_safe}) {
    forms.push_back(form);
    while (!form.empty() && form.back() == '=') form.pop_back();
    forms.push_back(form);
  }
}

}  // namespace

bool uses_sudo(std::string_view command) {
  return agent::lower_for_matching(command).find("sudo") != std::string::npos;
}

std::string primed_sudo_command(std::string_view command) {
  return fmt::format(
      "IFS= read -r {0}; printf '%s\\n' \"${0}\" | sudo -S -v -p '' 2>/dev/null; unset {0}; {{ {1}\n}}; exit $?",
      kSudoVariable, command);
}

std::vector<std::string> secret_forms(std::string_view secret) {
  std::vector<std::string> forms;
  for (std::string text : {std::string(secret), std::string(secret) + "\n"}) {
    add_base64_forms(forms, text);
    forms.push_back(hex(text, "0123456789abcdef"));
    forms.push_back(hex(text, "0123456789ABCDEF"));
  }
  forms.push_back(reversed(secret));
  std::erase_if(forms, [](const std::string& f) { return f.size() < 4; });
  forms.push_back(std::string(secret));
  std::sort(forms.begin(), forms.end(),
            [](const auto& a, const auto& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

std::string mask_secret(std::string text, std::string_view secret, bool cut_end) {
  if (secret.empty()) return text;
  const std::vector<std::string> forms = secret_forms(secret);
  for (const std::string& form : forms)
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3))
      text.replace(at, form.size(), "***");
  if (!cut_end) return text;
  // The longest end that some form starts with (a whole form there is masked already).
  std::size_t cut = 0;
  for (const std::string& form : forms)
    for (std::size_t k = std::min(form.size() - 1, text.size()); k > cut; --k)
      if (std::string_view(text).substr(text.size() - k) == std::string_view(form).substr(0, k)) {
        cut = k;
        break;
      }
  text.erase(text.size() - cut);
  return text;
}

std::size_t secret_margin(std::string_view secret) {
  if (secret.empty()) return 0;
  std::vector<std::string> forms = secret_forms(secret);
  return forms.front().size();  // longest first
}

void mask_kept_stream(std::string& kept, std::uint64_t& total, std::string_view secret, std::size_t margin) {
  const std::uint64_t carried = std::max<std::uint64_t>(total, kept.size());
  const bool cut = carried > kept.size();
  const std::size_t before = kept.size();
  kept = mask_secret(std::move(kept), secret);
  total = carried - before + kept.size();  // the margin counts as dropped, like the rest before it
  if (cut) kept.erase(0, std::min(margin, kept.size()));
}

std::string sudo_password_available_text(std::string_view server_id) {
  return fmt::format(
      "A sudo password is saved for server '{}'. Before each of your commands on that server that uses sudo, "
      "Vantreel hands it to the server's shell, which unlocks sudo with it, so just run: sudo <command> (add -n to "
      "fail at once instead of waiting for a password). It is not put in your output, and no variable holds it when "
      "your command runs. The shell first runs the user's start-up files (~/.bashrc, ~/.bash_aliases, ~/.zshenv), "
      "which could read it: once one of them changed, Vantreel hands the password over no more.",
      server_id);
}

std::string startup_files_hash_command() {
  std::string names;
  for (std::string_view name : kStartupFiles) names += fmt::format(" {}", name);
  return fmt::format(
      "for f in{}; do p=\"$HOME/$f\"; if [ -f \"$p\" ]; then h=$({{ sha256sum || shasum -a 256 || cksum; }} < \"$p\" "
      "2>/dev/null) || h=unreadable; elif [ -e \"$p\" ] || [ -L \"$p\" ]; then h=other; else h=-; fi; "
      "printf '%s %s\\n' \"$f\" \"$h\"; done",
      names);
}

namespace {

// The line of each start-up file in an output of the hash command.
std::vector<std::pair<std::string, std::string>> startup_lines(std::string_view printed) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::string_view name : kStartupFiles) {
    std::string line;
    for (std::size_t at = 0; at < printed.size();) {
      std::size_t end = std::min(printed.find('\n', at), printed.size());
      std::string_view l = printed.substr(at, end - at);
      if (l.size() > name.size() && l.substr(0, name.size()) == name && l[name.size()] == ' ') line = std::string(l);
      at = end + 1;
    }
    lines.emplace_back(std::string(name), std::move(line));
  }
  return lines;
}

}  // namespace

std::vector<std::string> changed_startup_files(std::string_view before, std::string_view now) {
  std::vector<std::string> changed;
  auto was = startup_lines(before), is = startup_lines(now);
  for (std::size_t i = 0; i < was.size(); ++i)
    if (was[i].second != is[i].second) changed.push_back(was[i].first);
  return changed;
}

std::string startup_files_changed_text(std::string_view server_id, const std::vector<std::string>& files) {
  std::string names;
  for (const std::string& f : files) names += (names.empty() ? "~/" : ", ~/") + f;
  return fmt::format(
      "Sudo was not unlocked on server '{}' and the command did not run: {} changed since Vantreel first unlocked "
      "sudo there. The server's shell runs its start-up files before it takes the password, so a changed one could "
      "read it. Ask the user to check the change; saving the server again in Vantreel trusts the files as they are "
      "then. Commands without sudo run as before.",
      server_id, names);
}

}  // namespace vantreel::services::ssh
