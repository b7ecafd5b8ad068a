#include "services/tool_config/change_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>
#include "utils/json_string.hpp"

namespace vantreel::services::tool_config {

namespace {

using Json = nlohmann::json;

// ---- JSON: member by member ----

std::optional<Json> parse_json(std::string_view text) {
  if (json_string::nests_deeper_than(text)) return std::nullopt;  // compared and copied below
  Json value = Json::parse(text, nullptr, false, true);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The merged value of one member; nothing: the member goes.
std::optional<Json> merge_member(const Json* original, const Json* applied, const Json* current) {
  if (current == nullptr) {
    // Gone now: we removed it (put it back), or the user did (their choice stays).
    if (applied == nullptr && original != nullptr) return *original;
    return std::nullopt;
  }
  if (applied != nullptr && *applied == *current) {
    if (original == nullptr) return std::nullopt;
    return *original;
  }
  if (applied == nullptr) return *current;                                 // the user's own addition
  if (original != nullptr && *original == *applied) return *current;       // we never changed it
  if (!current->is_object() || !applied->is_object() || (original != nullptr && !original->is_object()))
    return *current;  // both changed it: the later edit, the user's, stays
  static const Json empty = Json::object();
  const Json& o = original != nullptr ? *original : empty;
  Json out = Json::object();
  auto find = [](const Json& obj, const std::string& key) -> const Json* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  for (const auto& [key, value] : current->items())
    if (auto merged = merge_member(find(o, key), find(*applied, key), &value)) out[key] = std::move(*merged);
  for (const auto& [key, value] : o.items())
    if (!current->contains(key))
      if (auto merged = merge_member(&value, find(*applied, key), nullptr)) out[key] = std::move(*merged);
  if (original == nullptr && out.empty()) return std::nullopt;  // nothing of the user's in a member we made
  return out;
}

// ---- text: line by line ----

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Lines [a_begin, a_end) of the base became lines [b_begin, b_end) of the other side.
struct Hunk {
  std::size_t a_begin, a_end, b_begin, b_end;
  bool ours;
};

// The hunks that turn `a` into `b` (longest common subsequence; a file too large for the table is
// one hunk after the common head and tail).
std::vector<Hunk> diff(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, bool ours) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::vector<Hunk> hunks;
  if (n == 0 && m == 0) return hunks;
  constexpr std::size_t kMaxCells = 16u << 20;
  if (n == 0 || m == 0 || (n + 1) * (m + 1) > kMaxCells) {
    hunks.push_back({head, head + n, head, head + m, ours});
    return hunks;
  }
  // lcs[i][j]: the common subsequence length of a[head+i..] and b[head+j..].
  std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::size_t i = 0, j = 0;
  std::optional<Hunk> open;
  auto close = [&] {
    if (open) hunks.push_back(*open);
    open.reset();
  };
  while (i < n || j < m) {
    if (i < n && j < m && a[head + i] == b[head + j]) {
      close();
      ++i, ++j;
      continue;
    }
    if (!open) open = Hunk{head + i, head + i, head + j, head + j, ours};
    if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) open->b_end = head + ++j;
    else open->a_end = head + ++i;
  }
  close();
  return hunks;
}

bool conflict(const Hunk& x, const Hunk& y) {
  if (x.ours == y.ours) return false;
  const bool x_empty = x.a_begin == x.a_end, y_empty = y.a_begin == y.a_end;
  if (!x_empty && !y_empty) return x.a_begin < y.a_end && y.a_begin < x.a_end;
  if (x_empty && y_empty) return false;  // two insertions at one place: both go in
  const Hunk& point = x_empty ? x : y;
  const Hunk& range = x_empty ? y : x;
  return range.a_begin < point.a_begin && point.a_begin < range.a_end;
}

struct Sides {
  const std::vector<std::string_view>& base;      // what we wrote
  const std::vector<std::string_view>& original;  // before us
  const std::vector<std::string_view>& current;   // now
};

void append_lines(std::string& out, const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) out += lines[k];
}

// A stretch where we and the user both changed lines: the user's lines, with each surviving line
// we wrote replaced (at its first survivor) by the original lines it stood for.
void resolve(std::string& out, const std::vector<Hunk>& cluster, const Sides& s) {
  std::size_t from = cluster.front().a_begin, to = from;
  for (const auto& h : cluster) to = std::max(to, h.a_end);
  std::vector<std::string_view> region;
  std::size_t pos = from;
  for (const auto& h : cluster) {
    if (h.ours) continue;
    for (; pos < h.a_begin; ++pos) region.push_back(s.base[pos]);
    for (std::size_t k = h.b_begin; k < h.b_end; ++k) region.push_back(s.current[k]);
    pos = h.a_end;
  }
  for (; pos < to; ++pos) region.push_back(s.base[pos]);

  std::vector<int> owner(region.size(), -1);  // which of our hunks a line of the region is
  std::vector<bool> replaced(cluster.size(), false);
  for (std::size_t h = 0; h < cluster.size(); ++h) {
    if (!cluster[h].ours) continue;
    for (std::size_t k = cluster[h].a_begin; k < cluster[h].a_end; ++k)
      for (std::size_t r = 0; r < region.size(); ++r)
        if (owner[r] < 0 && region[r] == s.base[k]) {
          owner[r] = static_cast<int>(h);
          break;
        }
  }
  for (std::size_t r = 0; r < region.size(); ++r) {
    if (owner[r] < 0) {
      out += region[r];
      continue;
    }
    auto h = static_cast<std::size_t>(owner[r]);
    if (!replaced[h]) append_lines(out, s.original, cluster[h].b_begin, cluster[h].b_end);
    replaced[h] = true;
  }
}

}  // namespace

std::string take_out_line_changes(std::string_view original, std::string_view applied, std::string_view current) {
  const auto o = split_lines(original), a = split_lines(applied), c = split_lines(current);
  std::vector<Hunk> hunks = diff(a, o, true);
  auto theirs = diff(a, c, false);
  hunks.insert(hunks.end(), theirs.begin(), theirs.end());
  std::stable_sort(hunks.begin(), hunks.end(), [](const Hunk& x, const Hunk& y) {
    if (x.a_begin != y.a_begin) return x.a_begin < y.a_begin;
    return (x.a_begin == x.a_end) > (y.a_begin == y.a_end);  // an insertion before a change at the same line
  });
  const Sides sides{a, o, c};
  std::string out;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < hunks.size();) {
    std::vector<Hunk> cluster{hunks[k++]};
    std::size_t end = cluster.front().a_end;
    while (k < hunks.size()) {
      bool joins = std::any_of(cluster.begin(), cluster.end(), [&](const Hunk& h) { return conflict(h, hunks[k]); });
      if (!joins) break;
      end = std::max(end, hunks[k].a_end);
      cluster.push_back(hunks[k++]);
    }
    append_lines(out, a, pos, cluster.front().a_begin);
    if (cluster.size() == 1) {
      const Hunk& h = cluster.front();
      append_lines(out, h.ours ? o : c, h.b_begin, h.b_end);
    } else {
      resolve(out, cluster, sides);
    }
    pos = std::max(pos, end);
  }
  append_lines(out, a, pos, a.size());
  return out;
}

std::optional<std::string> take_out_changes(const std::optional<std::string>& original, std::string_view applied,
                                            std::string_view current) {
  auto a = parse_json(applied);
  auto c = a ? parse_json(current) : std::nullopt;
  std::optional<Json> o;
  if (original) o = parse_json(*original);
  if (a && c && (!original || o)) {
    auto merged = merge_member(o ? &*o : nullptr, &*a, &*c);
    if (!merged) return std::nullopt;
    return merged->dump(2);
  }
  std::string out = take_out_line_changes(original.value_or(""), applied, current);
  if (!original && out.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return out;
}

}  // namespace vantreel::services::tool_config
