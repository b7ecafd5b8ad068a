#include "app/bridge_request.hpp"

#include "utils/utf8.hpp"

#include <fmt/format.h>

#include <vector>

namespace vantreel::app {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// One linear pass over the frame, without building anything: its nesting depth (stopping at the
// limit), the top-level "id" when it is an integer, and lone surrogate escapes rewritten.
struct Scan {
  std::optional<std::string> id;
  bool too_deep = false;
  bool changed = false;
  std::string rewritten;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  Scan run() {
    while (i_ < s_.size() && !out_.too_deep) step();
    if (out_.changed) out_.rewritten.append(s_.substr(copied_));
    return std::move(out_);
  }

 private:
  void step() {
    char c = s_[i_];
    if (is_space(c)) {
      ++i_;
      return;
    }
    if (id_value_next_) {
      id_value_next_ = false;
      read_id_value();
      return;
    }
    switch (c) {
      case '{':
      case '[':
        if (stack_.size() >= kMaxRequestDepth) {
          out_.too_deep = true;
          return;
        }
        stack_.push_back(c);
        expect_key_ = c == '{' && stack_.size() == 1;
        ++i_;
        return;
      case '}':
      case ']':
        if (!stack_.empty()) stack_.pop_back();
        expect_key_ = false;
        ++i_;
        return;
      case ',':
        expect_key_ = stack_.size() == 1 && stack_[0] == '{';
        ++i_;
        return;
      case ':':
        id_value_next_ = key_is_id_;
        key_is_id_ = false;
        ++i_;
        return;
      case '"':
        read_string();
        return;
      default:
        ++i_;
    }
  }

  void read_string() {
    std::size_t start = ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] != '\\') {
        ++i_;
        continue;
      }
      if (i_ + 1 < s_.size() && s_[i_ + 1] == 'u') {
        read_unicode_escape();
        continue;
      }
      i_ += 2;
    }
    std::string_view raw = s_.substr(start, std::min(i_, s_.size()) - start);
    if (expect_key_ && stack_.size() == 1) {
      key_is_id_ = raw == "id";
      expect_key_ = false;
    }
    ++i_;
  }

  // At a "\u" escape: a high surrogate followed by a low one is kept; any other surrogate
  // becomes \uFFFD.
  void read_unicode_escape() {
    int cp = hex4(s_, i_ + 2);
    if (cp < 0) {  // malformed: the parser will say so
      i_ += 2;
      return;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      bool paired = i_ + 11 < s_.size() && s_[i_ + 6] == '\\' && s_[i_ + 7] == 'u';
      int lo = paired ? hex4(s_, i_ + 8) : -1;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        i_ += 12;
        return;
      }
      replace(6);
      return;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      replace(6);
      return;
    }
    i_ += 6;
  }

  void replace(std::size_t len) {
    out_.changed = true;
    out_.rewritten.append(s_.substr(copied_, i_ - copied_));
    out_.rewritten.append("\\uFFFD");
    i_ += len;
    copied_ = i_;
  }

  void read_id_value() {
    std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    std::size_t digits = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    // A JSON integer: no leading zero (the page could not match "04" to its call anyway).
    bool integer = i_ > digits && i_ - digits <= 18 && (s_[digits] != '0' || i_ - digits == 1);
    bool ended = i_ == s_.size() || is_space(s_[i_]) || s_[i_] == ',' || s_[i_] == '}';
    if (integer && ended && !out_.id) out_.id = std::string(s_.substr(start, i_ - start));
    if (i_ == start) ++i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t copied_ = 0;
  std::vector<char> stack_;
  bool expect_key_ = false;
  bool key_is_id_ = false;
  bool id_value_next_ = false;
  Scan out_;
};

RequestFailure fail(std::optional<std::string> id, std::string message) { return {std::move(id), std::move(message)}; }

}  // namespace

std::optional<std::string> peek_request_id(std::string_view prefix) { return Scanner(prefix).run().id; }

ReadRequest read_bridge_request(std::string_view text) {
  if (text.size() > kMaxRequestBytes)
    return fail(peek_request_id(text.substr(0, 4096)),
                fmt::format("the request is larger than {} MiB", kMaxRequestBytes / (1024 * 1024)));
  std::string repaired;
  if (!utf8::is_valid(text)) {
    repaired = utf8::to_valid(text);
    text = repaired;
  }
  Scan scan = Scanner(text).run();
  if (scan.too_deep) return fail(scan.id, fmt::format("the request is nested deeper than {} levels", kMaxRequestDepth));
  if (scan.changed) text = scan.rewritten;

  auto req = nlohmann::json::parse(text, nullptr, false);
  if (req.is_discarded()) return fail(scan.id, "the request is not valid JSON");
  if (!req.is_object()) return fail(std::nullopt, "the request is not an object");
  auto id = req.find("id");
  if (id == req.end() || !(id->is_number_integer() || id->is_number_unsigned())) return fail(std::nullopt, "no id");
  BridgeRequest out;
  out.id = id->dump();
  auto cmd = req.find("cmd");
  if (cmd == req.end() || !cmd->is_string()) return fail(out.id, "the request names no command");
  out.cmd = std::move(cmd->get_ref<std::string&>());
  auto args = req.find("args");
  if (args == req.end() || args->is_null()) out.args = nlohmann::json::object();
  else out.args = std::move(*args);
  return out;
}

std::string dump_for_page(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantreel::app
