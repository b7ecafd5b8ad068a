#include "services/tool_config/config_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tool_config {

namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// True for a line whose key (for YAML: "key:" at the start of the trimmed text) is `key`.
bool is_yaml_key_line(std::string_view line, std::string_view prefix) {
  std::string_view t = utf8::trim(line);
  return !t.empty() && t.front() != '#' && t.starts_with(prefix);
}

// Plain YAML words that would not read back as strings.
bool is_yaml_special_word(std::string_view value) {
  static constexpr std::string_view words[] = {"true", "false", "yes", "no",  "on",   "off",  "y",
                                               "n",    "null",  "~",   ".nan", ".inf", "-.inf"};
  std::string lower = ascii_lower(value);
  for (auto w : words)
    if (lower == w) return true;
  return false;
}

bool yaml_plain_is_safe(std::string_view v) {
  if (v.empty() || is_yaml_special_word(v)) return false;
  const char first = v.front();
  // Anything that starts like a number is quoted, so "1.5" stays a string.
  if (!(is_ascii_alnum(first) || first == '/' || first == '_') || (first >= '0' && first <= '9')) return false;
  if (v.back() == ':') return false;
  for (char c : v) {
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '-': case '_': case '.': case '/': case ':': case '@': case '+': case '~': case '=': case '%':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool env_raw_is_safe(std::string_view v) {
  for (char c : v) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
    switch (c) {
      case '#': case '"': case '\'': case '\\': case '$': case '`':
        return false;
      default:
        break;
    }
  }
  return utf8::trim(v) == v;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::size_t stop = end;
    if (lf != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text.substr(start, stop - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool is_comment_line(std::string_view line) { return utf8::trim(line).starts_with('#'); }

Result<void> refuse_line_break(std::string_view value) {
  // LF, CR, and the Unicode line ends NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
  if (value.find_first_of("\n\r") != std::string_view::npos || value.find("\xC2\x85") != std::string_view::npos ||
      value.find("\xE2\x80\xA8") != std::string_view::npos || value.find("\xE2\x80\xA9") != std::string_view::npos)
    return make_error("a value may not hold a line break");
  return {};
}

std::string yaml_scalar(std::string_view value) {
  if (yaml_plain_is_safe(value)) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\x{:02X}", u);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> set_yaml_key(std::string_view text, std::string_view key, std::string_view value) {
  if (auto refused = refuse_line_break(value); !refused) return make_error(refused.error());
  const std::string prefix = fmt::format("{}:", key);
  const std::string line = fmt::format("{}: {}", key, yaml_scalar(value));
  std::vector<std::string> lines = split_lines(text);
  bool replaced = false;
  for (auto& l : lines) {
    if (is_yaml_key_line(l, prefix)) {
      l = line;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(line);
  return join_lines(lines);
}

std::string remove_key_lines(std::string_view text, std::string_view key) {
  const std::string prefix = fmt::format("{}:", key);
  std::vector<std::string> kept;
  for (auto& l : split_lines(text))
    if (!is_yaml_key_line(l, prefix)) kept.push_back(std::move(l));
  return join_lines(kept);
}

std::string read_yaml_key(std::string_view text, std::string_view key) {
  const std::string prefix = fmt::format("{}:", key);
  for (const auto& l : split_lines(text)) {
    if (!is_yaml_key_line(l, prefix)) continue;
    std::string_view rest = utf8::trim(utf8::trim(l).substr(prefix.size()));
    if (rest.size() > 1 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front())
      rest = rest.substr(1, rest.size() - 2);
    return std::string(rest);
  }
  return {};
}

std::string env_value(std::string_view value) {
  if (env_raw_is_safe(value)) return std::string(value);
  // Single quotes are literal in every .env reader; they serve whenever the value has none.
  if (value.find_first_of("'\\") == std::string_view::npos) return fmt::format("'{}'", value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::string> set_env_key(std::string_view text, std::string_view key, std::string_view value) {
  if (auto refused = refuse_line_break(value); !refused) return make_error(refused.error());
  const std::string line = fmt::format("{}={}", key, env_value(value));
  std::vector<std::string> lines = split_lines(text);
  bool replaced = false;
  for (auto& l : lines) {
    std::string_view t = utf8::trim_start(l);
    if (!t.empty() && t.front() == '#') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos || utf8::trim(t.substr(0, eq)) != key) continue;
    l = line;
    replaced = true;
    break;
  }
  if (!replaced) lines.push_back(line);
  return join_lines(lines) + "\n";
}

std::filesystem::path home_path(const std::filesystem::path& child) {
  return platform::home_dir().value_or(std::filesystem::path()) / child;
}

std::filesystem::path home_data_dir() { return home_path(".vantreel"); }

void ensure_parent_dir(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::status(parent, ec))) return;
  // Our own folder (the relay files, the kept originals) is owner-only like every folder of ours;
  // a tool's folder is made as the tool would make it.
  const std::filesystem::path own = home_data_dir();
  if (std::mismatch(own.begin(), own.end(), parent.begin(), parent.end()).first == own.end()) {
    if (!create_private_folders(parent)) return;  // reported by the caller's write
  } else {
    std::filesystem::create_directories(parent, ec);
  }
}

}  // namespace vantreel::services::tool_config
