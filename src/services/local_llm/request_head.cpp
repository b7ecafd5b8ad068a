#include "services/local_llm/request_head.hpp"

#include "utils/http_head.hpp"
#include "utils/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

namespace vantreel::services::local_llm {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
// A chunk-size or trailer line of a chunked request body.
constexpr std::size_t kMaxLineBytes = 4096;
// The page origin of the program's own windows (the embedded asset scheme).
constexpr std::string_view kPageOrigin = "vantreel://localhost";

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// "127.0.0.1", "localhost", "::1" and the rest of 127.0.0.0/8.
bool loopback_name(std::string_view name) {
  if (iequals(name, "localhost") || name == "[::1]") return true;
  if (!name.starts_with("127.")) return false;
  int dots = 0;
  std::size_t digits = 0;
  for (char c : name.substr(4)) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9' && ++digits <= 3) {
    } else {
      return false;
    }
  }
  return dots == 2 && digits > 0;
}

// "name" or "name:port".
bool loopback_authority(std::string_view authority) {
  std::string_view name = authority;
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with("]")) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    name = authority.substr(0, colon);
  }
  return loopback_name(name);
}

}  // namespace

std::optional<std::size_t> HeadEndScanner::scan(std::string_view buffer) {
  if (buffer.size() < kHeadEnd.size()) return std::nullopt;
  std::size_t found = buffer.find(kHeadEnd, searched_);
  if (found != std::string_view::npos) return found + kHeadEnd.size();
  // The last three bytes may begin a "\r\n\r\n" that the next bytes complete.
  searched_ = buffer.size() - (kHeadEnd.size() - 1);
  return std::nullopt;
}

std::uint64_t declared_content_length(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  std::uint64_t length = 0;
  for_each_head_line(head, [&](std::string_view line) {
    if (!istarts_with(line, kName)) return true;
    std::string_view value = line.substr(kName.size());
    value = value.substr(0, value.find(':'));
    std::string repaired = utf8::to_valid(value);
    length = parse_unsigned(utf8::trim(repaired)).value_or(0);
    return false;
  });
  return length;
}

std::optional<RequestLine> parse_request_line(std::string_view request) {
  std::string_view first = request.substr(0, request.find('\n'));
  std::string line = utf8::to_valid(first);
  std::string_view rest = line;
  std::string_view words[2];
  for (auto& w : words) {
    while (!rest.empty() && ascii_space(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !ascii_space(rest[end])) ++end;
    if (end == 0) return std::nullopt;
    w = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  return RequestLine{std::string(words[0]), std::string(words[1])};
}

std::optional<std::string> head_header(std::string_view head, std::string_view name) {
  std::optional<std::string> value;
  bool first = true;
  for_each_head_line(head, [&](std::string_view line) {
    if (std::exchange(first, false)) return true;  // the request line
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !iequals(line.substr(0, colon), name)) return true;
    std::string repaired = utf8::to_valid(line.substr(colon + 1));
    value = std::string(utf8::trim(repaired));
    return false;
  });
  return value;
}

bool origin_allowed(std::string_view origin) {
  if (origin == kPageOrigin) return true;
  for (std::string_view scheme : {"http://", "https://"})
    if (istarts_with(origin, scheme)) return loopback_authority(origin.substr(scheme.size()));
  return false;
}

bool host_allowed(std::string_view host) { return loopback_authority(host); }

namespace {

// Whether a comma-separated header value lists `token` (any case).
bool lists_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && ascii_space(item.front())) item.remove_prefix(1);
    while (!item.empty() && ascii_space(item.back())) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::uint64_t> parse_chunk_size(std::string_view line) {
  line = line.substr(0, line.find(';'));
  while (!line.empty() && (ascii_space(line.back()))) line.remove_suffix(1);
  if (line.empty() || line.size() > 15) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : line) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

}  // namespace

std::string with_header_replaced(std::string_view head, std::string_view name, std::string_view replacement) {
  std::string out;
  out.reserve(head.size() + replacement.size());
  bool dropping = false;  // inside a header of that name, whose folded lines go with it
  bool first = true;
  while (!head.empty()) {
    std::size_t nl = head.find('\n');
    std::size_t take = nl == std::string_view::npos ? head.size() : nl + 1;
    std::string_view line = head.substr(0, take);
    head.remove_prefix(take);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (bare.empty()) {
      out += replacement;
      out.append(line);
      out.append(head);  // nothing follows a head's blank line
      break;
    }
    const bool folded = !first && (bare.front() == ' ' || bare.front() == '\t');
    if (!folded) dropping = !first && istarts_with(bare, name);
    first = false;
    if (!dropping) out.append(line);
  }
  return out;
}

std::string with_connection_close(std::string_view head) {
  return with_header_replaced(head, "connection:", "Connection: close\r\n");
}

void RequestScreen::start_body(std::string_view head) {
  auto te = head_header(head, "transfer-encoding");
  auto connection = head_header(head, "connection");
  upgrade_ = head_header(head, "upgrade").has_value() && connection && lists_token(*connection, "upgrade");
  if (te && lists_token(*te, "chunked")) {
    phase_ = Phase::ChunkLine;
    return;
  }
  left_ = declared_content_length(head);
  phase_ = left_ > 0 ? Phase::Body : upgrade_ ? Phase::Raw : Phase::Head;
}

void RequestScreen::pass_head(std::string_view head, std::string& out) {
  start_body(head);
  if (upgrade_) out.append(head);
  else out += with_connection_close(head);
}

RequestScreen::State RequestScreen::pass_checked(std::string_view head, std::string_view rest, std::string& out) {
  if (!head.ends_with("\r\n\r\n")) {
    out.append(head);
    phase_ = Phase::Raw;  // the client ended inside its head: nothing more can come
  } else {
    pass_head(head, out);
  }
  return feed(rest, out);
}

void RequestScreen::flush(std::string& out) {
  if (state_ == State::Open) out.append(pending_);
  pending_.clear();
}

RequestScreen::State RequestScreen::feed(std::string_view in, std::string& out) {
  while (state_ == State::Open && !in.empty()) {
    switch (phase_) {
      case Phase::Raw:
        out.append(in);
        return state_;
      case Phase::Body:
      case Phase::ChunkData: {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size()));
        out.append(in.substr(0, n));
        in.remove_prefix(n);
        left_ -= n;
        if (left_ == 0) phase_ = phase_ == Phase::ChunkData ? Phase::ChunkLine : upgrade_ ? Phase::Raw : Phase::Head;
        break;
      }
      case Phase::Head: {
        std::size_t before = pending_.size();
        pending_.append(in);
        auto end = scanner_.scan(pending_);
        if (!end || *end > head_limit_) {
          if (end || pending_.size() > head_limit_) state_ = State::TooLarge;
          return state_;
        }
        std::string_view head = std::string_view(pending_).substr(0, *end);
        auto origin = head_header(head, "origin");
        auto host = head_header(head, "host");
        if ((origin && !origin_allowed(*origin)) || (host && !host_allowed(*host))) {
          refused_origin_ = origin.value_or("");
          refused_host_ = host.value_or("");
          state_ = State::Refused;
          return state_;
        }
        if (http_head::ambiguous_framing(head)) {
          state_ = State::Malformed;
          return state_;
        }
        pass_head(head, out);
        in.remove_prefix(*end - before);
        pending_.clear();
        scanner_ = HeadEndScanner();
        break;
      }
      case Phase::ChunkLine:
      case Phase::Trailer: {
        // A line is held until it is whole, like a head.
        std::size_t nl = in.find('\n');
        std::size_t take = nl == std::string_view::npos ? in.size() : nl + 1;
        pending_.append(in.substr(0, take));
        in.remove_prefix(take);
        if (pending_.size() > kMaxLineBytes) {
          state_ = State::TooLarge;
          return state_;
        }
        if (nl == std::string_view::npos) return state_;
        out.append(pending_);
        std::string_view line = pending_;
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (phase_ == Phase::Trailer) {
          if (line.empty()) phase_ = upgrade_ ? Phase::Raw : Phase::Head;
        } else if (auto size = parse_chunk_size(line); !size) {
          state_ = State::Malformed;
        } else if (*size == 0) {
          phase_ = Phase::Trailer;
        } else {
          left_ = *size + 2;  // the data and its CR LF
          phase_ = Phase::ChunkData;
        }
        pending_.clear();
        break;
      }
    }
  }
  return state_;
}

}  // namespace vantreel::services::local_llm
