// Feeds arbitrary bytes to the unified proxy's head reading: the end of the head must be found
// at the same place whatever pieces the bytes arrive in, the length, request line and header
// readers must take any bytes without failing, and the screen of a kept-alive connection must let
// through the same bytes whatever the pieces: the head with "Connection: close", then the input.
#include "services/local_llm/request_head.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace vantreel::services::local_llm;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t seed = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // The reference: one search over all the bytes.
  std::size_t found = bytes.find("\r\n\r\n");
  std::optional<std::size_t> want;
  if (found != std::string_view::npos) want = found + 4;

  // The same bytes arriving in pieces of 1 to 16 bytes, sizes from the seed.
  HeadEndScanner scanner;
  std::optional<std::size_t> got;
  std::size_t have = 0;
  unsigned step = seed;
  while (!got && have < bytes.size()) {
    step = step * 1103515245u + 12345u;
    have = std::min(bytes.size(), have + 1 + (step >> 16) % 16);
    got = scanner.scan(bytes.substr(0, have));
  }
  require(got == want);

  RequestScreen whole(256), pieces(256);
  std::string whole_out, pieces_out;
  auto whole_state = whole.feed(bytes, whole_out);
  auto pieces_state = RequestScreen::State::Open;
  for (std::size_t at = 0; at < bytes.size() && pieces_state == RequestScreen::State::Open; at += 1 + seed % 7)
    pieces_state = pieces.feed(bytes.substr(at, 1 + seed % 7), pieces_out);
  require(whole_state == pieces_state);
  require(whole_out == pieces_out);
  // Nothing goes on before a head is complete; the first head goes on with its Connection header
  // replaced by "Connection: close" (a head that upgrades the connection goes on as it is).
  if (!want) {
    require(whole_out.empty());
  } else if (!whole_out.empty()) {
    std::string_view first = bytes.substr(0, *want);
    const std::string closed = with_connection_close(first);
    require(whole_out.compare(0, closed.size(), closed) == 0 || whole_out.compare(0, first.size(), first) == 0);
  }

  std::string_view head = want ? bytes.substr(0, *want) : bytes;
  (void)declared_content_length(head);
  if (auto line = parse_request_line(bytes)) require(!line->method.empty() && !line->path.empty());
  if (auto origin = head_header(head, "origin")) (void)origin_allowed(*origin);
  if (auto host = head_header(head, "host")) (void)host_allowed(*host);
  return 0;
}
