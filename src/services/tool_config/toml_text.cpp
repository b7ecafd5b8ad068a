#include "services/tool_config/toml_text.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "services/tool_config/config_text.hpp"
#include "utils/json_string.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tool_config {

namespace {

// ---- line kinds -------------------------------------------------------------------------------

// The lines of a text, each marked when it begins inside a value opened by an earlier line.
struct TomlLines {
  std::vector<std::string> lines;
  std::vector<bool> continuation;

  std::size_t size() const { return lines.size(); }
  bool is_header(std::size_t i) const { return !continuation[i] && utf8::trim(lines[i]).starts_with('['); }
  void insert(std::size_t at, std::string line) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    continuation.insert(continuation.begin() + static_cast<std::ptrdiff_t>(at), false);
  }
  // Replaces the entry that starts at line i, with the continuation lines of its value.
  void replace_entry(std::size_t i, std::string line) {
    lines[i] = std::move(line);
    std::size_t end = i + 1;
    while (end < size() && continuation[end]) ++end;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i + 1), lines.begin() + static_cast<std::ptrdiff_t>(end));
    continuation.erase(continuation.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       continuation.begin() + static_cast<std::ptrdiff_t>(end));
  }
};

// Follows strings, comments and brackets through the value text of consecutive lines.
class ValueScanner {
 public:
  bool inside_value() const { return mode_ != Mode::Plain || depth_ > 0; }

  void scan(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      switch (mode_) {
        case Mode::MultiBasic:
          if (s[i] == '\\') {
            i += 2;
          } else if (s.substr(i, 3) == "\"\"\"") {
            mode_ = Mode::Plain;
            i += 3;
          } else {
            ++i;
          }
          continue;
        case Mode::MultiLiteral:
          if (s.substr(i, 3) == "'''") {
            mode_ = Mode::Plain;
            i += 3;
          } else {
            ++i;
          }
          continue;
        case Mode::Plain:
          break;
      }
      const char c = s[i];
      if (c == '#') return;  // the rest of the line is a comment
      if (c == '"' || c == '\'') {
        if (s.substr(i, 3) == std::string(3, c)) {
          mode_ = c == '"' ? Mode::MultiBasic : Mode::MultiLiteral;
          i += 3;
          continue;
        }
        // A one-line string ends on its line.
        for (++i; i < s.size() && s[i] != c; ++i)
          if (c == '"' && s[i] == '\\') ++i;
        ++i;
        continue;
      }
      if (c == '[' || c == '{') ++depth_;
      if ((c == ']' || c == '}') && depth_ > 0) --depth_;
      ++i;
    }
  }

 private:
  enum class Mode { Plain, MultiBasic, MultiLiteral };
  Mode mode_ = Mode::Plain;
  int depth_ = 0;
};

TomlLines classify(std::string_view text) {
  TomlLines out;
  out.lines = split_lines(text);
  ValueScanner scanner;
  for (const auto& line : out.lines) {
    const bool cont = scanner.inside_value();
    out.continuation.push_back(cont);
    if (cont) {
      scanner.scan(line);
      continue;
    }
    std::string_view t = utf8::trim(line);
    if (t.empty() || t.front() == '#' || t.front() == '[') continue;
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) scanner.scan(std::string_view(line).substr(eq + 1));
  }
  return out;
}

// ---- names, keys and values ---------------------------------------------------------------------

using TableName = std::vector<std::string>;

TableName split_section(std::string_view section) {
  TableName parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = section.find('.', start);
    parts.emplace_back(section.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The table a header line names; nothing for an array-of-tables header or one we cannot read.
std::optional<TableName> header_name(std::string_view trimmed) {
  if (!trimmed.starts_with('[') || trimmed.starts_with("[[")) return std::nullopt;
  TableName parts;
  std::size_t i = 1;
  auto skip_blanks = [&] {
    while (i < trimmed.size() && (trimmed[i] == ' ' || trimmed[i] == '\t')) ++i;
  };
  for (;;) {
    skip_blanks();
    if (i >= trimmed.size()) return std::nullopt;
    std::string part;
    const char c = trimmed[i];
    if (c == '"' || c == '\'') {
      std::size_t close = trimmed.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      part = trimmed.substr(i + 1, close - i - 1);
      if (c == '"' && part.find('\\') != std::string::npos) return std::nullopt;  // escaped names: never ours
      i = close + 1;
    } else {
      while (i < trimmed.size() && is_bare_key_char(trimmed[i])) part += trimmed[i++];
      if (part.empty()) return std::nullopt;
    }
    parts.push_back(std::move(part));
    skip_blanks();
    if (i >= trimmed.size()) return std::nullopt;
    if (trimmed[i] == '.') {
      ++i;
      continue;
    }
    if (trimmed[i] != ']') return std::nullopt;
    std::string_view rest = utf8::trim(trimmed.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return parts;
  }
}

bool names_table(std::string_view line, const TableName& table) {
  auto name = header_name(utf8::trim(line));
  return name && *name == table;
}

// The key of a key line, or nothing for a line without "=".
std::optional<std::string_view> line_key(std::string_view line) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return utf8::trim(line.substr(0, eq));
}

bool is_key_line_for(std::string_view line, std::string_view key) {
  auto k = line_key(line);
  return k && *k == key;
}

void append_hex_escape(std::string& out, std::string_view hex) {
  char32_t cp = 0;
  for (char h : hex) {
    cp <<= 4;
    if (h >= '0' && h <= '9') cp |= static_cast<char32_t>(h - '0');
    else if (h >= 'a' && h <= 'f') cp |= static_cast<char32_t>(h - 'a' + 10);
    else if (h >= 'A' && h <= 'F') cp |= static_cast<char32_t>(h - 'A' + 10);
    else return;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  utf8::append(out, cp);
}

// Decodes the basic string that starts at v[0] (a double quote). Nothing when it does not close.
std::optional<std::string> decode_basic(std::string_view v, std::size_t& end) {
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') {
      end = i + 1;
      return out;
    }
    if (c != '\\' || i + 1 >= v.size()) {
      out += c;
      continue;
    }
    const char e = v[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1B'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'u':
      case 'U': {
        const std::size_t n = e == 'u' ? 4 : 8;
        if (i + n < v.size()) {
          append_hex_escape(out, v.substr(i + 1, n));
          i += n;
        }
        break;
      }
      default:
        out += '\\';
        out += e;
    }
  }
  return std::nullopt;
}

// The value text after "=", read as described in the header.
std::string value_text(std::string_view raw) {
  std::string_view v = utf8::trim(raw);
  auto after_is_comment = [&](std::size_t end) {
    std::string_view rest = utf8::trim(v.substr(end));
    return rest.empty() || rest.front() == '#';
  };
  if (v.starts_with("\"\"\"") || v.starts_with("'''")) return std::string(v);
  if (v.starts_with('"')) {
    std::size_t end = 0;
    auto decoded = decode_basic(v, end);
    if (decoded && after_is_comment(end)) return *decoded;
    return std::string(v);
  }
  if (v.starts_with('\'')) {
    std::size_t close = v.find('\'', 1);
    if (close != std::string_view::npos && after_is_comment(close + 1)) return std::string(v.substr(1, close - 1));
    return std::string(v);
  }
  return std::string(utf8::trim(v.substr(0, v.find('#'))));
}

std::string value_after_eq(std::string_view line) { return value_text(line.substr(line.find('=') + 1)); }

// ---- the editors --------------------------------------------------------------------------------

std::string set_top_level_line(std::string_view text, std::string_view key, std::string line) {
  TomlLines doc = classify(text);
  std::size_t first_header = doc.size();
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc.is_header(i)) {
      first_header = i;
      break;
    }
  }
  for (std::size_t i = 0; i < first_header; ++i) {
    if (!doc.continuation[i] && is_key_line_for(doc.lines[i], key)) {
      doc.replace_entry(i, std::move(line));
      return join_lines(doc.lines);
    }
  }
  doc.insert(first_header, std::move(line));
  return join_lines(doc.lines);
}

std::string set_section_line(std::string_view text, std::string_view section, std::string_view key,
                             std::string line) {
  TomlLines doc = classify(text);
  const TableName table = split_section(section);
  for (std::size_t h = 0; h < doc.size(); ++h) {
    if (!doc.is_header(h) || !names_table(doc.lines[h], table)) continue;
    for (std::size_t i = h + 1; i < doc.size() && !doc.is_header(i); ++i) {
      if (doc.continuation[i] || is_comment_line(doc.lines[i])) continue;
      if (is_key_line_for(doc.lines[i], key)) {
        doc.replace_entry(i, std::move(line));
        return join_lines(doc.lines);
      }
    }
    doc.insert(h + 1, std::move(line));
    return join_lines(doc.lines);
  }
  if (!doc.lines.empty() && !utf8::is_blank(doc.lines.back())) doc.lines.emplace_back();
  doc.lines.push_back(fmt::format("[{}]", section));
  doc.lines.push_back(std::move(line));
  return join_lines(doc.lines);
}

std::string string_line(std::string_view key, std::string_view value) {
  return fmt::format("{} = {}", key, toml_string(value));
}
std::string raw_line(std::string_view key, std::string_view raw) { return fmt::format("{} = {}", key, raw); }

}  // namespace

std::string toml_string(std::string_view value) {
  // A TOML basic string takes the escapes of a JSON string; DEL, which JSON leaves raw, must be
  // escaped as well (raw bytes 0x7F in the quoted text can only be DEL: UTF-8 never uses them).
  std::string json;
  json_string::append_quoted(json, value);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '\x7F') out += "\\u007f";
    else out += c;
  }
  return out;
}

std::string toml_set_top_level_string(std::string_view text, std::string_view key, std::string_view value) {
  return set_top_level_line(text, key, string_line(key, value));
}

std::string set_toml_top_level_raw(std::string_view text, std::string_view key, std::string_view raw) {
  return set_top_level_line(text, key, raw_line(key, raw));
}

std::string set_toml_section_string(std::string_view text, std::string_view section, std::string_view key,
                                    std::string_view value) {
  return set_section_line(text, section, key, string_line(key, value));
}

std::string set_toml_section_raw(std::string_view text, std::string_view section, std::string_view key,
                                 std::string_view raw) {
  return set_section_line(text, section, key, raw_line(key, raw));
}

std::string read_toml_section_value(std::string_view text, std::string_view section, std::string_view key) {
  const TomlLines doc = classify(text);
  const TableName table = split_section(section);
  bool inside = false;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc.continuation[i]) continue;
    const std::string& line = doc.lines[i];
    if (doc.is_header(i)) {
      inside = names_table(line, table);
      continue;
    }
    if (inside && !is_comment_line(line) && is_key_line_for(line, key)) return value_after_eq(line);
  }
  return {};
}

std::string toml_top_level_value(std::string_view text, std::string_view key) {
  const TomlLines doc = classify(text);
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc.continuation[i]) continue;
    if (doc.is_header(i)) return {};
    const std::string& line = doc.lines[i];
    if (!is_comment_line(line) && is_key_line_for(line, key)) return value_after_eq(line);
  }
  return {};
}

std::string remove_toml_section(std::string_view text, std::string_view header) {
  const TomlLines doc = classify(text);
  const auto target = header_name(utf8::trim(header));
  std::vector<std::string> kept;
  bool dropping = false;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc.is_header(i)) {
      auto name = header_name(utf8::trim(doc.lines[i]));
      dropping = target && name && *name == *target;
    }
    if (!dropping) kept.push_back(doc.lines[i]);
  }
  while (!kept.empty() && utf8::is_blank(kept.back())) kept.pop_back();
  return join_lines(kept);
}

namespace {

// The text without the lines of `key` (and their continuation lines) in one scope: `in_scope` is
// where the text starts, and `scope_of` tells, for each table header, whether its table is in it.
template <class ScopeOf>
std::string without_key_lines(const TomlLines& doc, std::string_view key, bool in_scope, ScopeOf scope_of) {
  std::vector<std::string> kept;
  bool dropping = false;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc.continuation[i]) {
      if (!dropping) kept.push_back(doc.lines[i]);
      continue;
    }
    const std::string& line = doc.lines[i];
    const bool header = doc.is_header(i);
    if (header) in_scope = scope_of(line);
    dropping = in_scope && !header && !is_comment_line(line) && is_key_line_for(line, key);
    if (!dropping) kept.push_back(line);
  }
  return join_lines(kept);
}

}  // namespace

std::string remove_toml_top_level_key(std::string_view text, std::string_view key) {
  return without_key_lines(classify(text), key, true, [](const std::string&) { return false; });
}

std::string remove_toml_section_key(std::string_view text, std::string_view section, std::string_view key) {
  const TableName table = split_section(section);
  return without_key_lines(classify(text), key, false,
                           [&](const std::string& header) { return names_table(header, table); });
}

std::vector<std::string> toml_section_keys(std::string_view text, std::string_view section) {
  const TomlLines doc = classify(text);
  const TableName table = split_section(section);
  std::vector<std::string> keys;
  bool in_table = false;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc.continuation[i]) continue;
    if (doc.is_header(i)) {
      in_table = names_table(doc.lines[i], table);
      continue;
    }
    const std::string& line = doc.lines[i];
    const std::size_t eq = line.find('=');
    if (in_table && !is_comment_line(line) && eq != std::string::npos)
      keys.emplace_back(utf8::trim(std::string_view(line).substr(0, eq)));
  }
  return keys;
}

}  // namespace vantreel::services::tool_config
