// Feeds arbitrary bytes, cut into arbitrary pieces, through the SSE reader and the streamed
// answer converter, and checks what must always hold: the same lines whatever the cuts, and
// exactly one terminal event per stream.
#include "services/codex_proxy/responses_stream.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/sse.hpp"
#include "services/codex_proxy/stream_handler.hpp"
#include "services/codex_proxy/text.hpp"

#include "../services/codex_proxy/responses_validator.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace vantreel::services::codex_proxy;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Cuts the data into pieces whose sizes come from the seed.
std::vector<std::string_view> cut(std::string_view data, std::uint8_t seed) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  std::uint32_t state = seed * 2654435761u + 1;
  while (at < data.size()) {
    state = state * 1103515245u + 12345u;
    std::size_t len = 1 + (state >> 16) % 17;
    pieces.push_back(data.substr(at, len));
    at += len;
  }
  return pieces;
}

struct Lines {
  std::vector<std::string> lines;
  bool ok = true;
};

Lines read_lines(const std::vector<std::string_view>& pieces) {
  SseReader reader;
  Lines out;
  for (auto piece : pieces) {
    if (!reader.feed(piece, [&](std::string_view line) {
          out.lines.emplace_back(line);
          return true;
        })) {
      out.ok = false;
      return out;
    }
  }
  if (auto last = reader.finish()) out.lines.push_back(*last);
  return out;
}

std::size_t terminal_events(const std::vector<std::string>& frames) {
  std::size_t n = 0;
  for (const auto& f : frames) {
    for (std::string_view t : {"event: response.completed\n", "event: response.incomplete\n", "event: response.failed\n"}) {
      if (f.rfind(t, 0) == 0) ++n;
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Whole or cut, the reader sees the same lines (or the same refusal).
  Lines whole = read_lines({body});
  Lines pieces = read_lines(cut(body, seed));
  require(whole.ok == pieces.ok);
  if (whole.ok) require(whole.lines == pieces.lines);

  auto store = std::make_shared<SessionStore>();
  ResponsesStream stream(store, std::string("model"), {}, (seed & 1) != 0);
  std::vector<std::string> frames = stream.start();
  for (auto piece : cut(body, seed)) {
    for (auto& f : stream.feed(piece)) frames.push_back(std::move(f));
  }
  if (seed & 2) {
    for (auto& f : stream.fail("Upstream stream stalled (no data for 300s)", "upstream_stall")) frames.push_back(std::move(f));
  }
  for (auto& f : stream.end()) frames.push_back(std::move(f));
  require(stream.finished());
  require(terminal_events(frames) == 1);
  for (const auto& f : frames) {
    require(f.rfind("event: ", 0) == 0);
    require(f.size() >= 2 && f.compare(f.size() - 2, 2, "\n\n") == 0);
  }

  // Whatever the chunks say, the events are a stream a strict Responses reader takes.
  if (check_utf8(body).outcome == Utf8Check::Outcome::Valid) {
    StreamConverter converter(store, std::string("model"), {});
    converter.emit_lifecycle_start();
    std::vector<ResponseEvent> events = converter.take_events();
    for (auto piece : cut(body, seed)) {
      converter.feed_sse_text(piece);
      for (auto& e : converter.take_events()) events.push_back(std::move(e));
    }
    converter.end_of_stream();
    for (auto& e : converter.take_events()) events.push_back(std::move(e));
    auto problems = test::validate_responses_stream(events, true);
    // Cut-off or broken arguments are never announced as done unless the answer completed.
    if (events.back().type != "response.completed") {
      for (const auto& e : events) {
        if (e.type == "response.function_call_arguments.done") require(Json::accept(e.data["arguments"].get<std::string>()));
      }
    }
    if (!problems.empty()) {
      for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
      std::abort();
    }
  }
  return 0;
}
